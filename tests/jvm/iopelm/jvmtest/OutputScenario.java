package iopelm.jvmtest;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import sys.PelmDevice;

/**
 * Child JVM of OutputJvmTest, run with its standard output on a pipe:
 * "initThenWait" calls init(), says so on stderr, waits for a line on stdin, then prints a Java
 * line; "mixed" runs threads printing with System.out beside threads calling every native, and
 * reports on stderr how many calls of each printing kind it made; "throwingSystemOut" runs the
 * simulator build with a System.out that throws.
 */
public final class OutputScenario {
    private OutputScenario() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("initThenWait")) {
            System.err.println("init=" + PelmDevice.init());
            System.err.flush();
            new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII)).readLine();
            System.out.println("java after init");
        } else if (args[0].equals("throwingSystemOut")) {
            throwingSystemOut();
        } else {
            mixed(Long.parseLong(args[1]));
        }
    }

    /** The simulator build, with a System.out whose print throws: the natives still answer. */
    private static void throwingSystemOut() {
        java.io.PrintStream original = System.out;
        iopelm.sim.SimulatedHid.reset();
        System.setOut(new java.io.PrintStream(original, true) {
            @Override
            public void print(String text) {
                throw new IllegalStateException("this System.out refuses " + text.length() + " characters");
            }
        });
        boolean first = PelmDevice.init();
        iopelm.sim.SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        boolean second = PelmDevice.init();
        boolean read = PelmDevice.readValues();
        System.setOut(original);
        boolean third = PelmDevice.init();
        System.err.println("results=" + first + " " + second + " " + read + " " + third);
        System.err.println("output=" + iopelm.sim.SimulatedHid.output().replace("\n", "|"));
    }

    private static void mixed(long millis) throws InterruptedException {
        AtomicInteger inits = new AtomicInteger();
        AtomicInteger reads = new AtomicInteger();
        AtomicBoolean stop = new AtomicBoolean();
        // One init first, so that every readValues has an object to print about.
        PelmDevice.init();
        inits.incrementAndGet();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 3; t++) {
            final int id = t;
            threads.add(new Thread(() -> {
                for (int i = 0; !stop.get(); i++) System.out.println("java line " + id + " " + i);
            }));
        }
        threads.add(new Thread(() -> {
            while (!stop.get()) {
                PelmDevice.init();
                inits.incrementAndGet();
            }
        }));
        for (int t = 0; t < 2; t++) {
            threads.add(new Thread(() -> {
                float sum = 0;
                while (!stop.get()) {
                    PelmDevice.readValues();
                    reads.incrementAndGet();
                    PelmDevice.write_config(5, 2.5f);
                    PelmDevice.write_calibration(1, 1.0f);
                    sum += PelmDevice.getValueFloat(0) + PelmDevice.getValueFloat(0, 0) + PelmDevice.getValueInt(1)
                            + PelmDevice.getValueInt(1, 0) + PelmDevice.getValueUInt(2)
                            + PelmDevice.getValueUInt(2, 0) + PelmDevice.getValueChar(3)
                            + PelmDevice.getValueChar(3, 0);
                }
                System.err.println("sum=" + sum);
            }));
        }
        threads.add(new Thread(PelmDevice::wink));
        for (Thread thread : threads) thread.start();
        Thread.sleep(millis);
        stop.set(true);
        for (Thread thread : threads) thread.join();
        System.err.println("inits=" + inits.get());
        System.err.println("reads=" + reads.get());
    }
}
