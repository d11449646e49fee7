package com.kem.jdml;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Identifiers of an interpreter by category (0 reserved words, 1 uncompiled user routines, ... 5 system functions). */
public class ChromoCollection {
    public static final int CATEGORIES = 6;

    private final List<List<IChromoIdentifier>> byCategory = new ArrayList<>();

    public ChromoCollection() {
        for (int i = 0; i < CATEGORIES; i++) {
            byCategory.add(new ArrayList<>());
        }
    }

    public IChromoIdentifier createChromoIdentifier(String name, int category) {
        Identifier id = new Identifier(name, category);
        if (category >= 0 && category < CATEGORIES) {
            byCategory.get(category).add(id);
        }
        return id;
    }

    public List<IChromoIdentifier> getIdentifiers(int category) {
        return Collections.unmodifiableList(byCategory.get(category));
    }

    private static final class Identifier implements IChromoIdentifier {
        private final String name;
        private final int category;

        Identifier(String name, int category) {
            this.name = name;
            this.category = category;
        }

        @Override public String getName() { return name; }
        @Override public int getCategory() { return category; }
    }
}
