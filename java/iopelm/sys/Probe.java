// SPDX-License-Identifier: Apache-2.0
package sys;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code java -jar iopelm.jar [--read]}: runs the jar's {@code iopelm-probe} for this JVM's
 * platform, which lists the HID interfaces and says why the device does not open, and exits with
 * its status. It never initialises {@link PelmDevice}: no library is loaded into this JVM.
 *
 * <p>The probe is copied out as the library is, by the same code and folder rule: a private
 * directory under {@code -Diopelm.tmpdir} or else {@code java.io.tmpdir}, the per-user cache when
 * the latter cannot serve (not writable, or mounted {@code noexec} so that the probe does not
 * start), the same checks of those folders, and the same clean-up of what ended runs left.
 *
 * <p>Exit status: the probe's own (0 found and opened, 1 not found, 2 found but it does not open,
 * 3 wrong usage), or {@value #CANNOT_RUN} when the jar's probe could not be run, or
 * {@value #NO_PROBE} when the jar holds no probe for this platform.
 *
 * <p>{@code java -jar iopelm.jar --udev-rules [plugdev]} runs no probe: it prints the udev rules
 * the jar carries, for the user at the seat or, with {@code plugdev}, for the members of group
 * plugdev, ready to be saved as {@code /etc/udev/rules.d/70-iopelm.rules} (or
 * {@code 70-iopelm-plugdev.rules}).
 */
public final class Probe {
    /** The exit status when the jar's probe could not be run anywhere. */
    static final int CANNOT_RUN = 126;
    /** The exit status when this jar holds no probe for the platform. */
    static final int NO_PROBE = 127;

    private Probe() {}

    /**
     * Runs the probe with the given arguments, its input and output those of this JVM. A
     * {@code -Diopelm.device=SELECTOR} of this JVM goes on to it as {@code --device SELECTOR},
     * so that it says which interface {@code init()} takes under that selector.
     *
     * @param args passed on to the probe
     */
    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals(UDEV_RULES)) System.exit(printUdevRules(args));
        JarLibrary.Native probe = JarLibrary.probe(Probe.class);
        if (probe.url == null) {
            System.err.println("iopelm: this jar holds no iopelm-probe for " + probe.osName + "/" + probe.osArch
                    + probe.missing());
            System.exit(NO_PROBE);
        }
        final int[] status = {CANNOT_RUN};
        final String[] arguments = withDevice(args, System.getProperty("iopelm.device"));
        String failed = probe.extract("did not run", new JarLibrary.Use() {
            @Override
            public boolean use(String path, String base) throws JarLibrary.CopyFailed {
                status[0] = run(path, base, arguments);
                return false;
            }
        });
        if (failed != null) {
            System.err.println("iopelm: " + failed);
            status[0] = CANNOT_RUN;
        }
        System.exit(status[0]);
    }

    /** The argument that prints the udev rules instead of running the probe. */
    static final String UDEV_RULES = "--udev-rules";
    /** The exit status for arguments of {@value #UDEV_RULES} it does not know, as the probe's. */
    static final int USAGE = 3;

    /** Prints the rules file args name; the status to exit with. */
    static int printUdevRules(String[] args) {
        String variant = args.length > 1 ? args[1] : "";
        if (args.length > 2 || !(variant.isEmpty() || variant.equals("plugdev"))) {
            System.err.println("usage: java -jar iopelm.jar " + UDEV_RULES + " [plugdev]");
            return USAGE;
        }
        String resource = "/META-INF/udev/70-iopelm" + (variant.isEmpty() ? "" : "-" + variant) + ".rules";
        InputStream in = Probe.class.getResourceAsStream(resource);
        if (in == null) {
            System.err.println("iopelm: this jar holds no " + resource);
            return NO_PROBE;
        }
        try {
            byte[] buffer = new byte[4096];
            for (int n; (n = in.read(buffer)) > 0; ) System.out.write(buffer, 0, n);
            System.out.flush();
            return System.out.checkError() ? CANNOT_RUN : 0;
        } catch (IOException e) {
            System.err.println("iopelm: " + resource + ": " + e.getMessage());
            return CANNOT_RUN;
        } finally {
            try {
                in.close();
            } catch (IOException e) {
                // Read whole already, or failed and said so.
            }
        }
    }

    /** The arguments, with --device SELECTOR first when a selector is set. */
    static String[] withDevice(String[] args, String selector) {
        if (selector == null || selector.isEmpty()) return args;
        String[] result = new String[args.length + 2];
        result[0] = "--device";
        result[1] = selector;
        System.arraycopy(args, 0, result, 2, args.length);
        return result;
    }

    /**
     * Runs the copy at {@code path}, made under {@code base}, and waits for it.
     *
     * @return the probe's exit status
     */
    static int run(String path, String base, String[] args) throws JarLibrary.CopyFailed {
        List<String> command = new ArrayList<>();
        command.add(path);
        for (String arg : args) command.add(arg);
        Process process;
        try {
            process = new ProcessBuilder(command).inheritIO().start();
        } catch (IOException e) {
            throw startFailure(base, String.valueOf(e.getMessage()));
        }
        try {
            return process.waitFor();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new JarLibrary.CopyFailed("interrupted while the probe ran", false);
        } finally {
            process.destroy();
        }
    }

    /**
     * Why the copy did not start: a folder that will not run programs (error 13, EACCES, or 1,
     * EPERM: mounted noexec) is the folder's fault, so that the cache is tried.
     */
    static JarLibrary.CopyFailed startFailure(String base, String error) {
        int code = errorCode(error);
        boolean noexec = code == 13 || code == 1;
        return noexec ? new JarLibrary.CopyFailed(base + " mounted noexec? " + error, true)
                : new JarLibrary.CopyFailed(error, false);
    }

    /**
     * The system's error code in the JVM's text of a failed start ("error=13, Permission denied"
     * up to Java 21, "Exec failed, error: 13 (Permission denied)" later), or -1.
     */
    static int errorCode(String error) {
        for (String mark : new String[] {"error=", "error: "}) {
            int at = error.indexOf(mark);
            if (at < 0) continue;
            int from = at + mark.length(), to = from;
            while (to < error.length() && to < from + 9 && Character.isDigit(error.charAt(to))) ++to;
            if (to > from) return Integer.parseInt(error.substring(from, to));
        }
        return -1;
    }
}
