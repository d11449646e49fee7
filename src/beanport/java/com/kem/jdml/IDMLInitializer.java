package com.kem.jdml;

/** Start-up settings of the development layer and its interpreter instances. A null text leaves the default. */
public interface IDMLInitializer {
    String getArch();
    String getZOLBinDirectory();
    String getZOLOPSDirectory();
    String getBMLBinDirectory();
    int getNumArgs();
    String getArg(int index);
}
