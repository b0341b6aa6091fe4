// Socket of the host class (its behaviour comes with the socket entries).
package com.ferrowright.vzui.network;

public class SocketRunnable {}
