package com.tornvale.sonel.Services;

import android.content.Context;
import android.media.AudioFormat;
import android.media.AudioManager;
import android.media.AudioRecord;
import android.media.AudioRecordingConfiguration;
import android.os.Build;

/**
 * The platform's AudioRecord behind {@link AudioCapture.Recorder}. The app
 * needs the RECORD_AUDIO permission. Members of the platform above the
 * library's lowest API level (21) are called only behind a check of
 * {@code Build.VERSION.SDK_INT}.
 */
public final class AndroidRecorder implements AudioCapture.Recorder {
    private final AudioManager audioManager;
    private AudioRecord record;

    public AndroidRecorder(Context context) {
        audioManager = (AudioManager) context.getSystemService(Context.AUDIO_SERVICE);
    }

    @Override
    public int apiLevel() {
        return Build.VERSION.SDK_INT;
    }

    @Override
    public boolean supportsUnprocessed() {
        // The property itself is API 24; getProperty is older.
        return Build.VERSION.SDK_INT >= 24 && audioManager != null
                && "true".equals(audioManager.getProperty(AudioManager.PROPERTY_SUPPORT_AUDIO_SOURCE_UNPROCESSED));
    }

    @Override
    public boolean open(int source, int rate, int bufferBytes) {
        int min = AudioRecord.getMinBufferSize(rate, AudioFormat.CHANNEL_IN_MONO, AudioFormat.ENCODING_PCM_16BIT);
        if (min <= 0) {
            return false;  // the device cannot record this format
        }
        AudioRecord r;
        try {
            r = new AudioRecord(source, rate, AudioFormat.CHANNEL_IN_MONO, AudioFormat.ENCODING_PCM_16BIT,
                    Math.max(min, bufferBytes));
        } catch (IllegalArgumentException | SecurityException e) {
            return false;
        }
        if (r.getState() != AudioRecord.STATE_INITIALIZED) {
            r.release();
            return false;
        }
        try {
            r.startRecording();
        } catch (IllegalStateException e) {
            r.release();
            return false;
        }
        if (r.getRecordingState() != AudioRecord.RECORDSTATE_RECORDING) {
            r.release();  // another app holds the microphone (before API 29)
            return false;
        }
        record = r;
        return true;
    }

    @Override
    public int read(byte[] buffer, int offset, int length) {
        return record.read(buffer, offset, length);
    }

    @Override
    public boolean isSilencedBySystem() {
        if (Build.VERSION.SDK_INT < 29) {
            return false;
        }
        return Api29.isClientSilenced(record);
    }

    @Override
    public void close() {
        try {
            record.stop();
        } catch (IllegalStateException e) {
            // Not recording any more: released below all the same.
        }
        record.release();
        record = null;
    }

    @Override
    public void pause(long millis) throws InterruptedException {
        Thread.sleep(millis);
    }

    /** Members of API 29, in a class of their own that older devices never load. */
    private static final class Api29 {
        static boolean isClientSilenced(AudioRecord r) {
            AudioRecordingConfiguration c = r.getActiveRecordingConfiguration();
            return c != null && c.isClientSilenced();
        }
    }
}
