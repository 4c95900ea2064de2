// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

/**
 * Holds the lock of a copy's directory as a live JVM that loaded from the jar does, until it is
 * killed: prints "locked" once it holds it.
 */
public final class LockHolder {
    private LockHolder() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        FileChannel channel = FileChannel.open(Paths.get(args[0]), StandardOpenOption.WRITE, StandardOpenOption.CREATE);
        channel.lock();
        channel.write(ByteBuffer.wrap("in use\n".getBytes("US-ASCII")));
        System.out.println("locked");
        System.out.flush();
        Thread.sleep(Long.MAX_VALUE);
    }
}
