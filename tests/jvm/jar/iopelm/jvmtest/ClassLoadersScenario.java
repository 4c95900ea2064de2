// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.Arrays;
import java.util.TreeSet;

/**
 * Two class loaders on the same jar, each initialising sys.PelmDevice and SimulatedHid of its own;
 * then the second is dropped. Reports on System.err, as JarScenario does.
 */
public final class ClassLoadersScenario {
    private ClassLoadersScenario() {}

    /** args: the class path each loader gets. */
    public static void main(String[] args) throws Exception {
        URL[] urls = new URL[args.length];
        for (int i = 0; i < args.length; ++i) urls[i] = new File(args[i]).toURI().toURL();
        URLClassLoader first = new URLClassLoader(urls, null);
        Class<?> firstSim = connect("first", first);
        System.err.println("firstCopy=" + JarScenario.mappedLibraries());
        dropAfterUse(urls);
        String bothCopies = JarScenario.mappedLibraries();
        System.err.println("copies=" + bothCopies);
        // The dropped loader's copy goes once the collector has seen the loader unreachable.
        String mapped = bothCopies;
        for (int tries = 0; tries < 200 && copies(mapped) > 1; ++tries) {
            System.gc();
            Thread.sleep(50);
            mapped = JarScenario.mappedLibraries();
        }
        System.err.println("afterDrop=" + mapped);
        // The first loader's copy goes on with its own device.
        System.err.println("first.openHandlesAfterDrop=" + firstSim.getMethod("openHandles").invoke(null));
        Class<?> declaration = Class.forName("sys.PelmDevice", false, first);
        System.err.println("first.readValues=" + declaration.getMethod("readValues").invoke(null));
        firstSim.getMethod("flushNativeOutput").invoke(null);
    }

    /** A loader used and let go: nothing outside this method keeps it. */
    static void dropAfterUse(URL[] urls) throws Exception {
        URLClassLoader second = new URLClassLoader(urls, null);
        try {
            connect("second", second);
        } catch (InvocationTargetException e) {
            System.err.println("second.error=" + e.getCause());
        } catch (UnsatisfiedLinkError e) {
            // Class.forName passes on what a static initialiser threw when it is an Error.
            System.err.println("second.error=" + e);
        }
        System.err.println("whileBoth=" + JarScenario.mappedLibraries());
        second.close();
    }

    /** Plugs a simulated device in this loader's world and connects its declaration to it. */
    static Class<?> connect(String name, ClassLoader loader) throws Exception {
        Class<?> sim = Class.forName("iopelm.sim.SimulatedHid", true, loader);
        sim.getMethod("reset").invoke(null);
        Method plug = sim.getMethod("plug", String.class, int.class, int.class, int.class, int.class);
        plug.invoke(null, null, 0x10C4, 0x81B8, 64, 64);
        Class<?> declaration = Class.forName("sys.PelmDevice", true, loader);
        System.err.println(name + ".init=" + declaration.getMethod("init").invoke(null));
        System.err.println(name + ".openHandles=" + sim.getMethod("openHandles").invoke(null));
        sim.getMethod("flushNativeOutput").invoke(null);
        return sim;
    }

    static int copies(String mapped) {
        return mapped.isEmpty() ? 0 : new TreeSet<>(Arrays.asList(mapped.split(","))).size();
    }
}
