package com.zjx.rvq;

import java.io.BufferedReader;
import java.io.FileReader;

// The phone's remote-screen service for a test that plays the PC from another process: loads
// the natives, starts the core (which offers the USB link at once), prints "ready", then prints
// every callback the core makes on the service as "call <what>", one a line. A context request
// is answered as the service answers it, with the path context of the point asked for. Ends
// the core and exits when the command pipe named by its argument is closed by its writer.
public class RVQPhone {
    public static void main(String[] args) throws Exception {
        System.loadLibrary("zjrvqs-jni");
        RVQService service = new RVQService();
        if (!service.InitializeNative()) {
            System.out.println("failed");
            System.exit(1);
        }
        System.out.println("ready");
        System.out.flush();
        Thread watcher = new Thread(() -> {
            int seen = 0;
            try {
                for (;;) {
                    String call;
                    synchronized (service) {
                        while (seen >= service.calls.size()) {
                            service.wait();
                        }
                        call = service.calls.get(seen++);
                    }
                    System.out.println("call " + call);
                    System.out.flush();
                    if (call.startsWith("context ")) {
                        String[] point = call.split(" ");
                        service.SendPathContextNative("/sdcard/at-" + point[1] + "-" + point[2]);
                    }
                }
            } catch (InterruptedException e) {
                // the test is over
            }
        });
        watcher.setDaemon(true);
        watcher.start();
        BufferedReader in = new BufferedReader(new FileReader(args[0]));
        while (in.readLine() != null) {
        }
        service.TerminateNative();
        System.out.println("ended");
        System.out.flush();
        System.exit(0);
    }
}
