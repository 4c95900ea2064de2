// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import iopelm.testsupport.ChildJvm;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * The shipped Linux library in a child JVM whose standard output is a pipe, as under an IDE, a
 * build tool or a service manager: each call's lines reach the pipe before the call returns, and
 * never mixed into the program's own System.out lines. No device is present, so the library
 * prints "device not detected " for each init and "read (0 of 0). Fails, ..." for each read.
 */
class OutputJvmTest {
    /** A child JVM of this test's own Java, which prints no warning of its own on Java 22 and later. */
    static List<String> childJvm(String libraryDir) {
        List<String> arguments = new ArrayList<>();
        if (Runtime.version().feature() >= 22) arguments.add("--enable-native-access=ALL-UNNAMED");
        arguments.addAll(List.of("-Djava.library.path=" + libraryDir,
                "-cp", System.getProperty("iopelm.scenarioClassPath"), "iopelm.jvmtest.OutputScenario"));
        return ChildJvm.command(arguments);
    }

    static ProcessBuilder child(String... args) {
        List<String> command = childJvm(System.getProperty("iopelm.realLibraryDir"));
        command.addAll(List.of(args));
        return new ProcessBuilder(command);
    }

    @Test
    void theLineOfACallIsOnThePipeWhileTheProgramGoesOn() throws Exception {
        Process process = child("initThenWait").start();
        try {
            BufferedReader out = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.ISO_8859_1));
            BufferedReader err = new BufferedReader(
                    new InputStreamReader(process.getErrorStream(), StandardCharsets.ISO_8859_1));
            // init has returned once its result is on stderr; the child then blocks on its stdin.
            assertEquals("init=false", CompletableFuture.supplyAsync(() -> readLine(err)).get(60, TimeUnit.SECONDS));
            CompletableFuture<String> first = CompletableFuture.supplyAsync(() -> readLine(out));
            String line;
            try {
                line = first.get(10, TimeUnit.SECONDS);
            } catch (TimeoutException e) {
                fail("init returned, but 10 s later its line is still not on the pipe");
                return;
            }
            System.out.println("pipe, while the child waits after init(): \"" + line + "\"");
            assertEquals("device not detected ", line);
            try (OutputStream in = process.getOutputStream()) {
                in.write("go\n".getBytes(StandardCharsets.US_ASCII));
            }
            assertEquals("java after init", readLine(out));
            assertEquals(null, readLine(out));
            assertTrue(process.waitFor(60, TimeUnit.SECONDS));
            assertEquals(0, process.exitValue());
        } finally {
            process.destroyForcibly();
        }
    }

    private static final Pattern JAVA_LINE = Pattern.compile("java line [0-2] \\d+");
    private static final Pattern INIT_LINE = Pattern.compile("device not detected ");
    private static final Pattern READ_LINE = Pattern.compile("read \\(0 of 0\\)\\. Fails, last err=\\d+");

    @Test
    void everyLineIsWholeWhenJavaThreadsPrintBesideTheNatives() throws Exception {
        File err = File.createTempFile("iopelm-stderr", ".txt");
        try {
            Process process = child("mixed", "3000").redirectError(err).start();
            process.getOutputStream().close();
            CompletableFuture<byte[]> piped = CompletableFuture.supplyAsync(() -> readAll(process));
            assertTrue(process.waitFor(120, TimeUnit.SECONDS), "child JVM did not finish");
            String stdout = new String(piped.get(60, TimeUnit.SECONDS), StandardCharsets.ISO_8859_1);
            String stderr = Files.readString(err.toPath());
            assertEquals(0, process.exitValue(), stderr);
            Map<String, Integer> counts = new HashMap<>();
            for (String line : stderr.split("\n")) {
                int eq = line.indexOf('=');
                if (eq > 0 && !line.startsWith("sum")) counts.put(line.substring(0, eq), Integer.parseInt(line.substring(eq + 1)));
            }
            int inits = 0;
            int reads = 0;
            int java = 0;
            int lineNumber = 0;
            for (String line : stdout.split("\n", -1)) {
                lineNumber++;
                if (line.isEmpty()) continue;
                if (JAVA_LINE.matcher(line).matches()) {
                    java++;
                } else if (INIT_LINE.matcher(line).matches()) {
                    inits++;
                } else if (READ_LINE.matcher(line).matches()) {
                    reads++;
                } else {
                    fail("line " + lineNumber + " is neither a whole library line nor a whole Java line: \"" + line + "\"");
                }
            }
            System.out.println("mixed run: " + java + " Java lines, " + inits + " init lines, " + reads
                    + " read lines, all whole");
            assertEquals(counts.get("inits"), inits, "one line per init");
            assertEquals(counts.get("reads"), reads, "one line per readValues");
            assertEquals(0, counts.get("torn"), "accessor results other than zero without a device");
            assertTrue(java > 0 && inits > 1 && reads > 1, "every kind of line was printed");
        } finally {
            err.delete();
        }
    }

    /** The simulator build: an exception from System.out stays inside the call, which answers. */
    @Test
    void aSystemOutThatThrowsChangesNoResult() throws Exception {
        File err = File.createTempFile("iopelm-stderr", ".txt");
        try {
            List<String> command = childJvm(System.getProperty("iopelm.simLibraryDir"));
            command.add("throwingSystemOut");
            Process process = new ProcessBuilder(command).redirectError(err).start();
            byte[] stdout = readAll(process);
            assertTrue(process.waitFor(60, TimeUnit.SECONDS), "child JVM did not finish");
            String stderr = Files.readString(err.toPath());
            assertEquals(0, process.exitValue(), stderr);
            assertTrue(stderr.contains("results=false true true true\n"), stderr);
            assertTrue(stderr.contains("output=device not detected |Device detected.|read |part 1|part 2.  success|"
                    + "Device detected.|\n"), stderr);
            assertTrue(!stderr.contains("WARNING"), "no -Xcheck:jni warning: " + stderr);
            assertEquals("Device detected.\n", new String(stdout, StandardCharsets.ISO_8859_1),
                    "only the call made after System.out was restored printed");
        } finally {
            err.delete();
        }
    }

    private static byte[] readAll(Process process) {
        try {
            return process.getInputStream().readAllBytes();
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    private static String readLine(BufferedReader reader) {
        try {
            return reader.readLine();
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }
}
