package com.kem.jdml;

/** One identifier of the interpreter, for colouring source text. */
public interface IChromoIdentifier {
    String getName();
    int getCategory();
}
