// SPDX-License-Identifier: Apache-2.0
package sys;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * The library's lines as records of the logger {@code iopelm}, with {@code -Diopelm.output=logger}:
 * the native side hands over each call's lines here. On Java 9 and later the logger is
 * {@code System.getLogger("iopelm")}, which java.util.logging, SLF4J and Log4j receive through
 * their usual bridges; on Java 8 {@code java.util.logging.Logger.getLogger("iopelm")}. A line that
 * tells a failure ({@code "device not detected "}, {@code "write false"},
 * {@code "write calibration false"}, {@code "read (N of L). Fails, last err=E"}) is a WARNING, every
 * other an INFO; each line is one record, without its line feed.
 */
final class LineLog {
    static final String LOGGER = "iopelm";

    private LineLog() {}

    /** Called by the natives with one call's lines. */
    static void log(String text) {
        for (String line : lines(text)) Sink.log(isFailure(line), line);
    }

    /** The lines of text, each without its line feed; a last one without a line feed counts too. */
    static List<String> lines(String text) {
        List<String> lines = new ArrayList<String>();
        int start = 0;
        for (int end; (end = text.indexOf('\n', start)) >= 0; start = end + 1) lines.add(text.substring(start, end));
        if (start < text.length()) lines.add(text.substring(start));
        return lines;
    }

    static boolean isFailure(String line) {
        return line.startsWith("device not detected") || line.endsWith(" false") || line.contains(". Fails, last err=");
    }

    /**
     * The logger, found by reflection: System.Logger where there is one, so that the module needs
     * nothing beyond java.base and this class stays Java 8's; java.util.logging on Java 8.
     */
    static final class Sink {
        private static final Object LOGGER_OBJECT;
        private static final Method LOG;
        private static final Object WARNING;
        private static final Object INFO;

        static {
            Object[] found = find("java.lang.System$Logger", "java.lang.System$Logger$Level", System.class, "getLogger");
            if (found == null) {
                found = find("java.util.logging.Logger", "java.util.logging.Level", null, "getLogger");
            }
            LOGGER_OBJECT = found == null ? null : found[0];
            LOG = found == null ? null : (Method) found[1];
            WARNING = found == null ? null : found[2];
            INFO = found == null ? null : found[3];
        }

        private Sink() {}

        /**
         * The logger named iopelm of the API named, its log(Level, String) and its WARNING and INFO
         * levels; null when this Java has no such API. factory's method getLogger(String) makes the
         * logger (the logger's own class when factory is null).
         */
        private static Object[] find(String loggerClass, String levelClass, Class<?> factory, String make) {
            try {
                Class<?> type = Class.forName(loggerClass);
                Class<?> levels = Class.forName(levelClass);
                Object logger = (factory != null ? factory : type).getMethod(make, String.class).invoke(null, LOGGER);
                Method log = type.getMethod("log", levels, String.class);
                return new Object[] {logger, log, levels.getField("WARNING").get(null), levels.getField("INFO").get(null)};
            } catch (ReflectiveOperationException | RuntimeException e) {
                return null;
            }
        }

        static void log(boolean failure, String line) {
            if (LOGGER_OBJECT == null) return;
            try {
                LOG.invoke(LOGGER_OBJECT, failure ? WARNING : INFO, line);
            } catch (ReflectiveOperationException | RuntimeException e) {
                // A logger that fails is the program's to mend: its lines are not the library's to print.
            }
        }
    }
}
