// SPDX-License-Identifier: Apache-2.0
package iopelm.bench;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * What the jar's loader costs: the class initialisation of sys.PelmDevice from a jar that holds
 * the library (its copy kept in the cache and loaded) against the same library loaded through
 * -Diopelm.library.path, each in a fresh JVM, the two in turn; and the same for a first start,
 * which makes the kept copy. The results go to System.err.
 *
 * <p>args: JAVA CLASS_PATH_OF_THIS JAR_WITH_LIBRARY CLASSES_JAR LIBRARY_DIR, or "child" in the
 * JVMs it starts, which time the initialisation and say which file they mapped.
 */
public final class LoaderBench {
    private static final int WARM_UP = 3;
    private static final int ROUNDS = 31;
    private static final double GOAL = 2.0;

    private LoaderBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("child")) {
            child();
            return;
        }
        String java = args[0];
        String self = args[1];
        String libraryDir = Paths.get(args[4]).toRealPath().toString();
        // A folder of its own, so that what others left in the system's temporary folder is not timed.
        Path tmp = Files.createTempDirectory("loader-bench-",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Path cache = tmp.resolve("cache");
        // Java 22 and later warn of each load without it; Java 17 accepts it too.
        String access = "--enable-native-access=ALL-UNNAMED";
        List<String> fromJar = List.of(java, access, "-Djava.io.tmpdir=" + tmp, "-Djava.library.path=",
                "-cp", self + ":" + args[2], LoaderBench.class.getName(), "child");
        List<String> fromPath = List.of(java, access, "-Djava.io.tmpdir=" + tmp, "-Djava.library.path=",
                "-Diopelm.library.path=" + libraryDir, "-cp", self + ":" + args[3], LoaderBench.class.getName(), "child");
        String kept = Pattern.quote(tmp.toRealPath() + "/cache/iopelm/") + "libiopelm-[0-9a-f]{8}\\.so";
        String direct = Pattern.quote(libraryDir + "/libiopelm.so");
        Map<String, String> environment = Map.of("XDG_CACHE_HOME", cache.toString());
        try {
            for (int i = 0; i < WARM_UP; i++) {
                time(fromJar, environment, kept);
                time(fromPath, environment, direct);
            }
            double[] jar = new double[ROUNDS];
            double[] first = new double[ROUNDS];
            double[] path = new double[ROUNDS];
            for (int i = 0; i < ROUNDS; i++) {
                // Each side first in every other round, so that neither always follows the other.
                if (i % 2 == 0) {
                    jar[i] = time(fromJar, environment, kept);
                    path[i] = time(fromPath, environment, direct);
                } else {
                    path[i] = time(fromPath, environment, direct);
                    jar[i] = time(fromJar, environment, kept);
                }
                deleteTree(cache);
                first[i] = time(fromJar, environment, kept);
            }
            print("loader: sys.PelmDevice initialised from iopelm.jar over -Diopelm.library.path", "from the jar",
                    jar, "library path", path, true);
            print("loader, first start (the kept copy made): from iopelm.jar over -Diopelm.library.path", "from the jar",
                    first, "library path", path, false);
            flooded(java, self, args[2], tmp, environment);
            try (Stream<Path> left = Files.list(tmp)) {
                Object[] names = left.map(p -> p.getFileName().toString()).filter(n -> !n.equals("cache")).toArray();
                if (names.length > 0) throw new IllegalStateException("the loads left " + Arrays.toString(names));
            }
            try (Stream<Path> left = Files.list(cache.resolve("iopelm"))) {
                Object[] names = left.map(p -> p.getFileName().toString()).toArray();
                if (names.length != 1) throw new IllegalStateException("the cache holds " + Arrays.toString(names));
            }
        } finally {
            deleteTree(tmp);
        }
    }

    /** Names planted like the loader's directories, as another user may fill a shared folder. */
    static final int PLANTED = 100_000;
    private static final double PLANTED_GOAL_MS = 50;

    /**
     * A start with its copy in a -Diopelm.tmpdir that holds PLANTED directories named like the
     * loader's (another user's when this runs as root), against one that holds nothing.
     */
    static void flooded(String java, String self, String jar, Path tmp, Map<String, String> environment)
            throws Exception {
        Path empty = Files.createDirectory(tmp.resolve("empty"));
        Path full = Files.createDirectory(tmp.resolve("flooded"));
        boolean root = (Integer) Files.getAttribute(tmp, "unix:uid") == 0;
        for (int i = 0; i < PLANTED; i++) {
            Path planted = Files.createDirectory(full.resolve("iopelm-" + (1_000_000 + i) + "-" + i));
            if (root) Files.setAttribute(planted, "unix:uid", 65534);
        }
        double[] none = new double[ROUNDS];
        double[] many = new double[ROUNDS];
        for (int i = 0; i < WARM_UP + ROUNDS; i++) {
            double a = time(perStart(java, self, jar, tmp, empty), environment, copyIn(empty));
            double b = time(perStart(java, self, jar, tmp, full), environment, copyIn(full));
            if (i >= WARM_UP) {
                none[i - WARM_UP] = a;
                many[i - WARM_UP] = b;
            }
        }
        Arrays.sort(none);
        Arrays.sort(many);
        double added = (many[ROUNDS / 2] - none[ROUNDS / 2]) / 1e6;
        System.err.println(String.format("loader, -Diopelm.tmpdir holding %,d names like its directories%s, over an"
                + " empty one: %+.1f ms  (%.1f ms [%.1f..%.1f], empty %.1f ms [%.1f..%.1f])  goal <= +%.0f ms: %s",
                PLANTED, root ? " (another user's)" : "", added, many[ROUNDS / 2] / 1e6, many[0] / 1e6,
                many[ROUNDS - 1] / 1e6, none[ROUNDS / 2] / 1e6, none[0] / 1e6, none[ROUNDS - 1] / 1e6, PLANTED_GOAL_MS,
                added <= PLANTED_GOAL_MS ? "met" : "MISSED"));
        deleteTree(full);
        deleteTree(empty);
    }

    static List<String> perStart(String java, String self, String jar, Path tmp, Path tmpdir) {
        return List.of(java, "--enable-native-access=ALL-UNNAMED", "-Djava.io.tmpdir=" + tmp, "-Djava.library.path=",
                "-Diopelm.tmpdir=" + tmpdir, "-cp", self + ":" + jar, LoaderBench.class.getName(), "child");
    }

    static String copyIn(Path folder) throws IOException {
        return Pattern.quote(folder.toRealPath().toString()) + "/iopelm-[0-9]+-[0-9]+/libiopelm\\.so \\(deleted\\)";
    }

    static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root)) return;
        try (Stream<Path> all = Files.walk(root)) {
            for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) Files.delete(p);
        }
    }

    /** One fresh JVM: the nanoseconds its class initialisation took, once it shows the expected file mapped. */
    static double time(List<String> command, Map<String, String> environment, String mapped)
            throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT);
        builder.environment().putAll(environment);
        Process process = builder.start();
        String output;
        try (InputStream in = process.getInputStream()) {
            output = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        String[] lines = output.split("\n");
        if (process.waitFor() != 0 || lines.length != 2 || !lines[1].matches(mapped)) {
            throw new IllegalStateException(String.join(" ", command) + " (expected " + mapped + "): " + output);
        }
        return Long.parseLong(lines[0]);
    }

    static void child() throws Exception {
        long start = System.nanoTime();
        Class.forName("sys.PelmDevice", true, LoaderBench.class.getClassLoader());
        long took = System.nanoTime() - start;
        System.out.println(took);
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && line.contains("/libiopelm")) {
                System.out.println(line.substring(slash));
                break;
            }
        }
    }

    static void print(String figure, String nameA, double[] a, String nameB, double[] b, boolean goal) {
        double[] sa = a.clone();
        double[] sb = b.clone();
        Arrays.sort(sa);
        Arrays.sort(sb);
        double ma = sa[sa.length / 2];
        double mb = sb[sb.length / 2];
        String verdict = goal ? String.format("  goal <= %.2fx: %s", GOAL, ma / mb <= GOAL ? "met" : "MISSED") : "";
        System.err.println(String.format("%s: %.3fx  (%s %.1f ns [%.1f..%.1f], %s %.1f ns [%.1f..%.1f])%s", figure,
                ma / mb, nameA, ma, sa[0], sa[sa.length - 1], nameB, mb, sb[0], sb[sb.length - 1], verdict));
    }
}
