// SPDX-License-Identifier: Apache-2.0
package iopelm.testsupport;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * Entries named like the loader's leftovers (iopelm-PID-N) that are not directories of this user's,
 * for its clean-up to meet: each must be left as it is, and none may hold a start up, as a FIFO
 * opened as a directory would, for ever. The sockets planted are listened on until close().
 */
public final class LeftoverLookalikes implements AutoCloseable {
    private final List<ServerSocketChannel> listening = new ArrayList<>();

    /**
     * Makes entry as kind: "a FIFO", "a socket", "a dangling link", "a link to NAME" (an entry
     * beside it) or "a device node" (as /dev/null's twin, root's alone to make).
     */
    public Path plant(Path entry, String kind) throws IOException, InterruptedException {
        if (kind.startsWith("a link to ")) {
            return Files.createSymbolicLink(entry, entry.resolveSibling(kind.substring("a link to ".length())));
        }
        switch (kind) {
            case "a FIFO":
                run("mkfifo", entry.toString());
                break;
            case "a socket":
                ServerSocketChannel socket = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
                listening.add(socket);
                socket.bind(UnixDomainSocketAddress.of(entry));
                break;
            case "a dangling link":
                Files.createSymbolicLink(entry, entry.resolveSibling("nowhere"));
                break;
            case "a device node":
                run("mknod", entry.toString(), "c", "1", "3");
                break;
            default:
                throw new IllegalArgumentException(kind);
        }
        return entry;
    }

    /**
     * Plants one of each kind in folder: iopelm-1-1 a FIFO, iopelm-1-2 a socket, iopelm-1-3 a
     * dangling link, iopelm-1-4 a link to the FIFO, and iopelm-1-5 a device node when this process
     * runs as root (it says so when not).
     */
    public void plantEveryKind(Path folder) throws IOException, InterruptedException {
        plant(folder.resolve("iopelm-1-1"), "a FIFO");
        plant(folder.resolve("iopelm-1-2"), "a socket");
        plant(folder.resolve("iopelm-1-3"), "a dangling link");
        plant(folder.resolve("iopelm-1-4"), "a link to iopelm-1-1");
        if ((Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid") == 0) {
            plant(folder.resolve("iopelm-1-5"), "a device node");
        } else {
            System.out.println("not root: no device node among the planted entries");
        }
    }

    /** count empty files in folder, named prefix followed by 0 to count - 1. */
    public static void files(Path folder, String prefix, int count) throws IOException {
        for (int i = 0; i < count; ++i) Files.createFile(folder.resolve(prefix + i));
    }

    /**
     * The kind of each entry of folder named iopelm-1-*, read without following links: "link"
     * and its target, "directory", "file" or "other".
     */
    public static Map<String, String> kinds(Path folder) throws IOException {
        Map<String, String> kinds = new TreeMap<>();
        try (Stream<Path> entries = Files.list(folder)) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                if (!entry.getFileName().toString().startsWith("iopelm-1-")) continue;
                BasicFileAttributes attributes = Files.readAttributes(entry, BasicFileAttributes.class,
                        LinkOption.NOFOLLOW_LINKS);
                kinds.put(entry.getFileName().toString(), attributes.isSymbolicLink()
                        ? "link " + Files.readSymbolicLink(entry)
                        : attributes.isDirectory() ? "directory" : attributes.isRegularFile() ? "file" : "other");
            }
        }
        return kinds;
    }

    /** Stops listening on the sockets; their entries stay. */
    @Override
    public void close() throws IOException {
        for (ServerSocketChannel socket : listening) socket.close();
    }

    private static void run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) throw new AssertionError(String.join(" ", command) + ": " + output);
    }
}
