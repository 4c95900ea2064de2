// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchEvent;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.HashSet;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * Another local user in a folder where it may rename what others make: every directory a loader
 * makes there it renames away at once and puts in its place either a directory of its own, whose
 * file the loader then writes it replaces with the payload before the loader uses it ("dir"), or a
 * link to a folder of the victim's ("link"), so that a loader going by path writes, loads and
 * deletes there. Runs until its standard input closes, then prints what it saw and achieved:
 * events (entries of the loader's seen), swapped (renamed away), refused (renames the system
 * refused: the folder's sticky bit), replaced (payloads put over a loader's file).
 *
 * <p>args: FOLDER dir PAYLOAD, or FOLDER link TARGET.
 */
public final class Swapper {
    private int events;
    private int swapped;
    private int refused;
    private int replaced;
    private final Set<String> seen = new HashSet<>();
    private final Path folder;
    private final boolean link;
    private final Path target;

    private Swapper(Path folder, boolean link, Path target) {
        this.folder = folder;
        this.link = link;
        this.target = target;
    }

    public static void main(String[] args) throws Exception {
        Swapper swapper = new Swapper(Paths.get(args[0]), args[1].equals("link"), Paths.get(args[2]));
        WatchService watcher = FileSystems.getDefault().newWatchService();
        swapper.folder.register(watcher, StandardWatchEventKinds.ENTRY_CREATE);
        Thread watching = new Thread(() -> swapper.watch(watcher));
        watching.start();
        System.out.println("watching");
        System.out.flush();
        while (System.in.read() >= 0) {
            // until the test closes our input
        }
        watching.interrupt();
        watching.join();
        System.out.println(swapper.summary());
    }

    synchronized String summary() {
        return "events=" + events + " swapped=" + swapped + " refused=" + refused + " replaced=" + replaced;
    }

    void watch(WatchService watcher) {
        try {
            while (!Thread.currentThread().isInterrupted()) {
                WatchKey key = watcher.poll(100, TimeUnit.MILLISECONDS);
                if (key == null) continue;
                for (WatchEvent<?> event : key.pollEvents()) {
                    if (event.context() instanceof Path) react(event.context().toString());
                }
                key.reset();
            }
        } catch (InterruptedException | java.nio.file.ClosedWatchServiceException e) {
            // asked to stop
        }
    }

    /** Each name once: what the swapper makes under a loader's name raises an event of its own. */
    synchronized void react(String name) {
        if (!name.startsWith("iopelm-") || name.endsWith(".taken") || !seen.add(name)) return;
        ++events;
        Path made = folder.resolve(name);
        try {
            Files.move(made, folder.resolve(name + ".taken"));
        } catch (AccessDeniedException e) {
            ++refused;
            return;
        } catch (FileSystemException e) {
            // EPERM (a sticky folder) reads as a plain FileSystemException.
            if (!(e instanceof NoSuchFileException) && String.valueOf(e.getReason()).contains("not permitted")) {
                ++refused;
            }
            return;
        } catch (IOException e) {
            return;
        }
        ++swapped;
        try {
            if (link) {
                Files.createSymbolicLink(made, target);
            } else {
                Files.createDirectory(made);
                Files.setPosixFilePermissions(made, PosixFilePermissions.fromString("rwxrwxrwx"));
                if (replaceWhatTheLoaderWrites(made)) ++replaced;
            }
        } catch (IOException e) {
            // the loader got there first
        }
    }

    /** Waits a moment for the loader's file in our directory and renames the payload over it. */
    boolean replaceWhatTheLoaderWrites(Path ours) throws IOException {
        Path staged = ours.resolve(".payload");
        Files.copy(target, staged);
        Files.setPosixFilePermissions(staged, PosixFilePermissions.fromString("rwxr-xr-x"));
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(3);
        while (System.nanoTime() < end) {
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(ours)) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (name.equals(".payload") || name.equals("iopelm.lock")
                            || !Files.isRegularFile(entry, LinkOption.NOFOLLOW_LINKS)) {
                        continue;
                    }
                    Files.move(staged, entry, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                    return true;
                }
            } catch (NoSuchFileException e) {
                return false;
            }
        }
        return false;
    }
}
