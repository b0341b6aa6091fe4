// Stand-in of the platform class the binding names in its signatures.
package android.content;

public class Context {}
