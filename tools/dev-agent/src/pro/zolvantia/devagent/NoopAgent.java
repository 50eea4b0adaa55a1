package pro.zolvantia.devagent;

import java.lang.instrument.Instrumentation;

/**
 * Stands in for the authentication agent in development and test builds: the
 * JVM loads it like the real one and it changes nothing.
 */
public final class NoopAgent {
    private NoopAgent() {}

    public static void premain(String options, Instrumentation instrumentation) {}
}
