package com.zjx.rvq;

import java.nio.file.Files;
import java.nio.file.Paths;

// The JNI bridge in a real JVM: the library loads and registers its natives, the core starts
// once, enables the USB link on the socket folder of the test and stops again.
public class RVQServiceTest {
    public static void main(String[] args) throws Exception {
        Files.createDirectories(Paths.get(System.getenv("ZJRVQ_SOCKET_DIR")));
        System.loadLibrary("zjrvqs-jni");
        RVQService service = new RVQService();
        zjx.test.Check.isTrue("the core starts", service.InitializeNative());
        zjx.test.Check.isTrue("a second start is refused", !service.InitializeNative());
        zjx.test.Check.eq("model", "ZJ-K418", service.GetModelNative());
        service.EnableServiceNative(1);
        zjx.test.Check.isTrue("the USB link listens on its control socket",
                Files.exists(Paths.get(System.getenv("ZJRVQ_SOCKET_DIR"), "ipc_usbctrl")));
        service.DisableServiceNative(1);
        service.TerminateNative();
        zjx.test.Check.isTrue("the core starts again after a stop", service.InitializeNative());
        service.TerminateNative();
        zjx.test.Check.finish();
    }
}
