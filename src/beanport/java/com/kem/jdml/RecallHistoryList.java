package com.kem.jdml;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** The command recall history of an instance, oldest first as delivered. */
public class RecallHistoryList {
    private final List<String> entries = new ArrayList<>();

    public void addRBuf(String entry) {
        entries.add(entry);
    }

    public List<String> getEntries() {
        return Collections.unmodifiableList(entries);
    }
}
