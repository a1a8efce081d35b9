package com.tornvale.sonel.Services;

import java.io.File;
import java.io.IOException;
import java.util.Random;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/** Test audio as the library takes it: 16-bit samples, low byte first, 44.1 kHz mono. */
final class Pcm {
    static final int RATE = 44100;

    private Pcm() {}

    /** The samples of a 44.1 kHz mono 16-bit WAV file. */
    static short[] readWav(File file) throws IOException, UnsupportedAudioFileException {
        try (AudioInputStream in = AudioSystem.getAudioInputStream(file)) {
            AudioFormat f = in.getFormat();
            if (f.getEncoding() != AudioFormat.Encoding.PCM_SIGNED || f.getSampleSizeInBits() != 16
                    || f.getChannels() != 1 || f.getSampleRate() != RATE) {
                throw new IOException(file + ": expected 44.1 kHz mono 16-bit PCM, found " + f);
            }
            byte[] bytes = in.readAllBytes();
            short[] s = new short[bytes.length / 2];
            for (int i = 0; i < s.length; i++) {
                int lo = bytes[2 * i] & 0xff;
                int hi = bytes[2 * i + 1];
                s[i] = f.isBigEndian() ? (short) ((lo << 8) | (hi & 0xff)) : (short) ((hi << 8) | lo);
            }
            return s;
        }
    }

    static short[] noise(double seconds, int amplitude, long seed) {
        Random r = new Random(seed);
        short[] s = new short[(int) (seconds * RATE)];
        for (int i = 0; i < s.length; i++) {
            s[i] = (short) (r.nextInt(2 * amplitude + 1) - amplitude);
        }
        return s;
    }

    /** Gaussian noise of the given RMS. */
    static short[] gaussian(double seconds, double rms, long seed) {
        Random r = new Random(seed);
        short[] s = new short[(int) (seconds * RATE)];
        for (int i = 0; i < s.length; i++) {
            s[i] = clip(Math.round(r.nextGaussian() * rms));
        }
        return s;
    }

    static double rms(short[] s) {
        double sum = 0;
        for (short v : s) {
            sum += (double) v * v;
        }
        return Math.sqrt(sum / s.length);
    }

    /** A copy of {@code base} with {@code add} added from sample {@code at} on, clipped. */
    static short[] mix(short[] base, short[] add, int at) {
        short[] out = base.clone();
        for (int i = 0; i < add.length && at + i < out.length; i++) {
            out[at + i] = clip(out[at + i] + add[i]);
        }
        return out;
    }

    static short clip(long v) {
        return (short) Math.max(-32768, Math.min(32767, v));
    }

    static short[] concat(short[]... parts) {
        int n = 0;
        for (short[] p : parts) {
            n += p.length;
        }
        short[] out = new short[n];
        int at = 0;
        for (short[] p : parts) {
            System.arraycopy(p, 0, out, at, p.length);
            at += p.length;
        }
        return out;
    }

    static byte[] bytes(short[] s) {
        byte[] b = new byte[2 * s.length];
        for (int i = 0; i < s.length; i++) {
            b[2 * i] = (byte) s[i];
            b[2 * i + 1] = (byte) (s[i] >> 8);
        }
        return b;
    }
}
