// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import sys.PelmDevice;

/**
 * Child JVM of OutputRouteJvmTest: "REPORT real|sim" loads the library with whatever
 * -Diopelm.output its command line gave, then sets the property to another mode before the first
 * call, and makes three printing calls (init, write_config, readValues) with System.out
 * replaced by a buffer and Java lines of its own between them. The simulator run plugs a device
 * first. It writes the calls' results and the buffer's bytes, escaped, to the REPORT file, so
 * that its standard output and error hold nothing but what the library printed.
 */
public final class OutputRouteScenario {
    private OutputRouteScenario() {}

    public static void main(String[] args) throws Exception {
        if (args.length > 2 && args[2].equals("logger")) {
            logger(args[0], args[1].equals("sim"));
            return;
        }
        boolean simulated = args[1].equals("sim");
        PrintStream original = System.out;
        ByteArrayOutputStream captured = new ByteArrayOutputStream();
        System.setOut(new PrintStream(captured, true, "ISO-8859-1"));
        System.out.print("java before\n");
        Class.forName("sys.PelmDevice");
        System.setProperty("iopelm.output", "none".equals(System.getProperty("iopelm.output")) ? "stdout" : "none");
        if (simulated) iopelm.sim.SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        boolean init = PelmDevice.init();
        System.out.print("java between\n");
        boolean wrote = PelmDevice.write_config(3, 1.5f);
        boolean read = PelmDevice.readValues();
        System.out.print("java after\n");
        System.out.flush();
        System.setOut(original);
        String report = "results=" + init + " " + wrote + " " + read + "\ncaptured=" + escape(captured.toString("ISO-8859-1")) + "\n";
        Files.write(Paths.get(args[0]), report.getBytes(StandardCharsets.ISO_8859_1));
    }

    /**
     * With -Diopelm.output=logger: the records the logger "iopelm" received, "LEVEL|message" a
     * line, for init, write_config, readValues and (the simulator's device unplugged) readValues again.
     */
    static void logger(String report, boolean simulated) throws Exception {
        java.util.logging.Logger logger = java.util.logging.Logger.getLogger("iopelm");
        StringBuilder records = new StringBuilder();
        logger.setUseParentHandlers(false);
        logger.addHandler(new java.util.logging.Handler() {
            @Override
            public void publish(java.util.logging.LogRecord record) {
                records.append(record.getLevel()).append('|').append(record.getMessage()).append('|')
                        .append(record.getLoggerName()).append('\n');
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        });
        int device = simulated ? iopelm.sim.SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64) : 0;
        PelmDevice.init();
        PelmDevice.write_config(3, 1.5f);
        PelmDevice.readValues();
        if (simulated) iopelm.sim.SimulatedHid.unplug(device);
        PelmDevice.readValues();
        Files.write(Paths.get(report), records.toString().getBytes(StandardCharsets.ISO_8859_1));
    }

    static String escape(String text) {
        return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n");
    }
}
