# SPDX-License-Identifier: Apache-2.0
# Sourced by make_root.sh and make_kernel_root.sh: sets $cache to the folder that holds what the VM
# layer fetches ($IOPELM_VM_CACHE, else /var/cache/iopelm-vm for root and ~/.cache/iopelm-vm for
# anyone else), makes it, and holds its lock on descriptor 9, so that one maker at a time fills it
# and what it makes appears whole or not at all.
if [ -n "${IOPELM_VM_CACHE:-}" ]; then
  cache=$IOPELM_VM_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/iopelm-vm
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/iopelm-vm
fi
mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9
