package com.kem.jdml;

/** An older preferences class without getPref: binding stops at that entry. */
public class ZOLPreferencesDTO {
    public void addPref(String pref) {
    }

    public int getNumPrefs() {
        return 0;
    }
}
