// The application's bridge class as the native library expects it: one native method for every
// command, one static method that receives every answer, notification and request.
package com.zjx.dlna.natives;

import java.util.concurrent.LinkedBlockingQueue;

public final class DlnaNativeDmc {
    /** One delivery from the controller, as the application received it. */
    public static final class Message {
        public final int id;
        public final int handle;
        public final int result;
        public final Object data;

        Message(int id, int handle, int result, Object data) {
            this.id = id;
            this.handle = handle;
            this.result = result;
            this.data = data;
        }
    }

    /** Answers the controller's local-resource requests (779, 780); none leaves them unanswered. */
    public interface Resources {
        void request(int id, int handle, Object data);
    }

    public static final LinkedBlockingQueue<Message> received = new LinkedBlockingQueue<>();
    public static volatile Resources resources;
    public static volatile int answer = 0;

    private DlnaNativeDmc() {}

    public static native int sendCommandToNative(int id, int handle, int value, Object data);

    public static int sendMessageToApp(int id, int handle, int result, Object data) {
        if ((id == 779 || id == 780) && resources != null) {
            // The application answers on its own thread, as the phone application does.
            final Resources r = resources;
            new Thread(() -> r.request(id, handle, data)).start();
        }
        received.add(new Message(id, handle, result, data));
        return answer;
    }
}
