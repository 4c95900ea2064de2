package sys;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code java -jar iopelm.jar [--read]}: runs the jar's {@code iopelm-probe} for this JVM's
 * platform, which lists the HID interfaces and says why the device does not open, and exits with
 * its status. It never initialises {@link PelmDevice}: no library is loaded into this JVM.
 */
public final class Probe {
    /** The exit status when this jar holds no probe for the platform, or it cannot be run. */
    static final int CANNOT_RUN = 2;

    private Probe() {}

    /**
     * Runs the probe with the given arguments, its input and output those of this JVM.
     *
     * @param args passed on to the probe
     */
    public static void main(String[] args) {
        String osName = System.getProperty("os.name");
        String osArch = System.getProperty("os.arch");
        String folder = JarLibrary.folder(osName, osArch, System.getProperty("sun.arch.data.model"));
        String resource = folder == null ? null : "/" + folder + "/" + fileName(folder);
        URL url = resource == null ? null : Probe.class.getResource(resource);
        if (url == null) {
            System.err.println("iopelm: this jar holds no iopelm-probe for " + osName + "/" + osArch
                    + (resource == null ? "" : " (no " + resource + ")"));
            System.exit(CANNOT_RUN);
        }
        int status;
        try {
            status = run(url, fileName(folder), Paths.get(System.getProperty("java.io.tmpdir")), args);
        } catch (IOException e) {
            System.err.println("iopelm: cannot run the jar's " + resource + ": " + e);
            status = CANNOT_RUN;
        } catch (InterruptedException e) {
            status = CANNOT_RUN;
        }
        System.exit(status);
    }

    static String fileName(String folder) {
        return folder.startsWith("win32") ? "iopelm-probe.exe" : "iopelm-probe";
    }

    /**
     * Copies the probe into a fresh private directory under temp, runs it there and deletes the
     * copy again.
     *
     * @return the probe's exit status
     */
    static int run(URL url, String fileName, Path temp, String[] args) throws IOException, InterruptedException {
        Path directory = privateDirectory(temp);
        Path program = directory.resolve(fileName);
        // A JVM stopped by Ctrl-C skips the finally below but still runs these.
        directory.toFile().deleteOnExit();
        program.toFile().deleteOnExit();
        try {
            try (InputStream in = url.openStream()) {
                Files.copy(in, program);
            }
            if (!program.toFile().setExecutable(true, true)) {
                throw new IOException("cannot make " + program + " executable");
            }
            List<String> command = new ArrayList<>();
            command.add(program.toString());
            for (String arg : args) command.add(arg);
            Process process = new ProcessBuilder(command).inheritIO().start();
            try {
                return process.waitFor();
            } finally {
                process.destroy();
            }
        } finally {
            try {
                Files.deleteIfExists(program);
                Files.deleteIfExists(directory);
            } catch (IOException e) {
                // Windows may hold the program a moment after it ends: deleteOnExit has it.
            }
        }
    }

    /** A directory of random name under temp, made in one step, that only this user may enter. */
    static Path privateDirectory(Path temp) throws IOException {
        if (temp.getFileSystem().supportedFileAttributeViews().contains("posix")) {
            return Files.createTempDirectory(temp, "iopelm-probe-",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        }
        // Elsewhere (Windows) the temporary folder is the user's own.
        return Files.createTempDirectory(temp, "iopelm-probe-");
    }
}
