// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import java.io.IOException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchEvent;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Another local user trying to pre-empt, block or enter the loader's directories in a shared
 * temporary folder: it plants names of the loader's pattern beforehand, and for every entry the
 * loader makes it at once makes the names an older loader would have used next and tries to write
 * into the entry. Runs until its standard input closes, then prints what it saw and achieved.
 */
public final class Planter {
    private Planter() {}

    public static void main(String[] args) throws Exception {
        Path temp = Paths.get(args[0]);
        for (int i = 0; i < 50; ++i) {
            Files.createDirectories(temp.resolve("iopelm-" + (1000 + i) + "-" + i));
            Files.createSymbolicLink(temp.resolve("iopelm-" + (2000 + i) + "-" + i), Paths.get("/"));
        }
        AtomicInteger events = new AtomicInteger();
        AtomicInteger entered = new AtomicInteger();
        WatchService watcher = FileSystems.getDefault().newWatchService();
        temp.register(watcher, StandardWatchEventKinds.ENTRY_CREATE);
        Thread watching = new Thread(() -> {
            try {
                while (!Thread.currentThread().isInterrupted()) {
                    WatchKey key = watcher.poll(100, TimeUnit.MILLISECONDS);
                    if (key == null) continue;
                    for (WatchEvent<?> event : key.pollEvents()) {
                        if (!(event.context() instanceof Path)) continue;
                        String name = event.context().toString();
                        if (!name.startsWith("iopelm-") || made.contains(name)) continue;
                        events.incrementAndGet();
                        if (plant(temp, name)) entered.incrementAndGet();
                    }
                    key.reset();
                }
            } catch (InterruptedException | java.nio.file.ClosedWatchServiceException e) {
                // asked to stop
            }
        });
        watching.start();
        System.out.println("watching");
        System.out.flush();
        while (System.in.read() >= 0) {
            // until the test closes our input
        }
        watching.interrupt();
        watching.join();
        System.out.println("events=" + events.get() + " entered=" + entered.get());
    }

    /** What the planter made itself, which it does not react to. */
    static final Set<String> made = ConcurrentHashMap.newKeySet();

    /** Tries everything on one new entry; true when it got anything into it. */
    static boolean plant(Path temp, String name) {
        boolean entered = false;
        for (String inside : new String[] {"libiopelm.so", "iopelm.lock", "planted"}) {
            try {
                Files.write(temp.resolve(name).resolve(inside), new byte[] {1});
                entered = true;
            } catch (IOException e) {
                // refused, as it should be
            }
        }
        for (String beside : new String[] {name + ".lock", name.replaceAll("\\.lock$", ""), name + "0"}) {
            made.add(beside);
            try {
                Files.createDirectory(temp.resolve(beside));
            } catch (IOException e) {
                // taken already
            }
        }
        return entered;
    }
}
