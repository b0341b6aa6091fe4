// A host socket as the test host runs it: it connects on a thread of its own and reports the
// connection, every piece of data and the end on the instance's thread, through the socket
// natives. Reads give up after a deadline, so a stalled peer ends the connection.
package com.ferrowright.vzui.network;

import com.ferrowright.vzui.VzCore;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.ByteBuffer;

public class SocketRunnable implements Runnable {
    private final VzCore host;
    private final String name;
    private final int port;
    private final Socket socket = new Socket();
    private volatile boolean closed;

    public SocketRunnable(VzCore host, String name, int port) {
        this.host = host;
        this.name = name;
        this.port = port;
    }

    @Override
    public void run() {
        try {
            socket.connect(new InetSocketAddress(name, port), 5000);
            socket.setSoTimeout(5000);
            host.post(() -> host.nativeNotifySocketConnection(host.handle, this));
            InputStream in = socket.getInputStream();
            byte[] bytes = new byte[4096];
            for (int n; (n = in.read(bytes)) > 0;) {
                ByteBuffer data = ByteBuffer.allocateDirect(n);
                data.put(bytes, 0, n);
                final int length = n;
                host.post(() -> host.nativeNotifySocketRead(host.handle, this, data, length, 0));
            }
        } catch (IOException e) {
            // the end of the connection, as a normal one
        }
        if (!closed)
            host.post(() -> host.nativeNotifySocketFinish(host.handle, this));
    }

    public void write(ByteBuffer data) throws IOException {
        byte[] bytes = new byte[data.remaining()];
        data.get(bytes);
        socket.getOutputStream().write(bytes);
    }

    public void close() {
        closed = true;
        try {
            socket.close();
        } catch (IOException e) {
            // closed already
        }
    }
}
