package com.kem.jdml.test;

/** A class whose initialisation fails, so a method lookup on it raises an error that is not tolerated. */
final class BrokenInit {
    static final int VALUE = compute();

    private BrokenInit() {
    }

    private static int compute() {
        throw new IllegalStateException("initialisation failed");
    }

    static void touch() {
    }
}
