package com.kem.jdml;

import java.util.ArrayList;
import java.util.List;

/** Preference lines (a name followed by its value), read from or written to an instance. */
public class ZOLPreferencesDTO {
    private final List<String> prefs = new ArrayList<>();

    public void addPref(String pref) {
        prefs.add(pref);
    }

    public int getNumPrefs() {
        return prefs.size();
    }

    public String getPref(int index) {
        return prefs.get(index);
    }
}
