package com.tornvale.sonel.demo;

import com.tornvale.sonel.Services.Transmitter;

/** What the class counted over a run, for the burst check's report. */
final class Counts {
    private Counts() {}

    static String describe(Transmitter service) {
        return String.format(", %d hand-offs offered again, %d samples lost",
                Transmitter.droppedHandOffs(), Transmitter.lostSamples());
    }
}
