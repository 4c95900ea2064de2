// SPDX-License-Identifier: Apache-2.0
package iopelm.testsupport;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * A child JVM of the test's own Java, with -Xcheck:jni, its standard output and error in files.
 * The scenarios it runs write what they observe to standard error as "key=value" lines, so that
 * standard output holds the library's own lines alone, compared byte for byte.
 */
public final class ChildJvm {
    private final Process process;
    private final Path out;
    private final Path err;

    private ChildJvm(Process process, Path out, Path err) {
        this.process = process;
        this.out = out;
        this.err = err;
    }

    /** What a child that exited with status 0 left: its two outputs and its "key=value" lines. */
    public record Result(String stdout, String stderr, Map<String, String> values) {
        public String get(String key) {
            return values.get(key);
        }
    }

    /** This JVM's java. */
    public static String java() {
        return System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    }

    /** The command line of a child: java -Xcheck:jni, then the arguments as given. */
    public static List<String> command(List<String> arguments) {
        return command(java(), arguments);
    }

    /** The same with another Java: for what this one's version cannot do. */
    public static List<String> command(String java, List<String> arguments) {
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni"));
        command.addAll(arguments);
        return command;
    }

    /** Starts a child with the arguments after java -Xcheck:jni and more variables in its environment. */
    public static ChildJvm start(Map<String, String> environment, List<String> arguments) throws IOException {
        return start(java(), environment, arguments);
    }

    /** The same on another Java. */
    public static ChildJvm start(String java, Map<String, String> environment, List<String> arguments)
            throws IOException {
        Path out = Files.createTempFile("iopelm-child-stdout", ".txt");
        Path err = Files.createTempFile("iopelm-child-stderr", ".txt");
        ProcessBuilder builder = new ProcessBuilder(command(java, arguments)).redirectOutput(out.toFile())
                .redirectError(err.toFile());
        builder.environment().putAll(environment);
        return new ChildJvm(builder.start(), out, err);
    }

    public static ChildJvm start(String... arguments) throws IOException {
        return start(Map.of(), Arrays.asList(arguments));
    }

    /**
     * Waits for the child (a minute at most) and fails unless it exited with status 0, its
     * standard error in the message.
     */
    public Result finish() throws IOException, InterruptedException {
        try {
            if (!process.waitFor(60, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                throw new AssertionError("child JVM did not finish: " + process.info().commandLine().orElse(""));
            }
            String stderr = Files.readString(err, StandardCharsets.UTF_8);
            if (process.exitValue() != 0) {
                throw new AssertionError("child JVM exited with status " + process.exitValue() + ":\n" + stderr);
            }
            Map<String, String> values = new LinkedHashMap<>();
            for (String line : stderr.split("\n")) {
                int eq = line.indexOf('=');
                if (eq > 0) values.put(line.substring(0, eq), line.substring(eq + 1));
            }
            return new Result(Files.readString(out, StandardCharsets.ISO_8859_1), stderr, values);
        } finally {
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
        }
    }
}
