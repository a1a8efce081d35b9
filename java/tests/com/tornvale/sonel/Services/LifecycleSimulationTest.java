package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/**
 * A short run of the app simulation (./run java-lifecycle gives its
 * figures): six restarts at six times real time. Every mark that no restart
 * cut is heard, nothing else is, and every callback runs on the UI thread.
 */
class LifecycleSimulationTest {
    @Test
    @Timeout(value = 120, unit = TimeUnit.SECONDS)
    void marksAreHeardAcrossRestartsAndCallbacksRunOnTheUiThread() throws Exception {
        LifecycleSimulation.Result r = LifecycleSimulation.run(
                new File(System.getProperty("sonel.marks.dir", "marks")), 6, 6, "");
        assertEquals(4, r.marks);
        assertEquals(1, r.marksCut);
        assertEquals(r.marks - r.marksCut, r.marksHeard - r.marksCutHeard, "marks clear of the restarts heard");
        assertEquals(0, r.unmatched, "occurrences of no mark");
        assertEquals(Set.of("ui"), r.callbackThreads);
        assertEquals(7, r.stopNanos.size());
    }
}
