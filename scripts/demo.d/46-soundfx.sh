# The sound-effect engine loaded the way the audio framework loads it: a host plays test
# tones through a few effect numbers of libaudioeffectvexa and prints the levels that come out.
set -euo pipefail
lib="$OUT/lib/libaudioeffectvexa.so"
host="$OUT/sim/soundfx_host"
[ -f "$lib" ] || { echo "missing $lib"; exit 1; }
[ -x "$host" ] || { echo "missing $host"; exit 1; }
if ! "$host" "$lib" >"$WORK/host.out" 2>"$WORK/host.err"; then
  cat "$WORK/host.out" "$WORK/host.err"
  exit 1
fi
sed 's/^/  /' "$WORK/host.out"

# For the picture report: noise through each effect number, loaded the same way (by path, 44.1
# kHz stereo speaker stream, 1000-frame calls); the spectrum of the left channel before and
# after, each computed here from the samples (Welch's averaged periodogram).
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$OUT/lib/libaudioeffectvexa.so" "$REPORT" <<'PY'
import ctypes, os, sys
lib_dir, library, report_dir = sys.argv[1:4]
sys.path.insert(0, lib_dir)
import numpy as np
import pictures, report
from pictures import plt

RATE, CALL = 44100, 1000
EFFECTS = [(0, "bypass"), (1, "surround and equaliser"), (3, "bass booster"),
           (19, "treble booster"), (16, "acoustic compensation"), (20, "bass enhancement"),
           (5, "high-band expansion"), (13, "headphone live")]


def spectrum(x):
    """Welch: Hann windows of 4096 with half overlap, power in dB of full scale."""
    n = 4096
    window = np.hanning(n)
    frames = [x[i:i + n] * window for i in range(0, len(x) - n + 1, n // 2)]
    power = np.mean([np.abs(np.fft.rfft(f)) ** 2 for f in frames], axis=0)
    power /= (np.sum(window) * 32768.0) ** 2 / 2
    return np.fft.rfftfreq(n, 1 / RATE), 10 * np.log10(power + 1e-20)


def smoothed(freq, db):
    """Sixth-octave means of the power, for the plots: centres and levels."""
    centres = 20 * 2 ** (np.arange(0, 10 * 12) / 12)
    centres = centres[centres < RATE / 2]
    power = 10 ** (db / 10)
    levels = [power[(freq >= c * 2 ** (-1 / 12)) & (freq < c * 2 ** (1 / 12))] for c in centres]
    keep = [i for i, l in enumerate(levels) if len(l)]
    return centres[keep], 10 * np.log10([np.mean(levels[i]) for i in keep])


def body():
    engine = ctypes.CDLL(library)
    engine.Vexa_Mgr_API_Init.argtypes = [ctypes.c_int32] * 4
    engine.Vexa_Mgr_API_Processing.argtypes = [ctypes.POINTER(ctypes.c_int16)] + [ctypes.c_int32] * 3
    rng = np.random.default_rng(7)
    frames = 3 * RATE
    noise = np.clip(np.rint(rng.normal(0, 3277, (frames, 2))), -32768, 32767).astype(np.int16)
    settle = RATE // 2
    freq, before = spectrum(noise[settle:, 0].astype(float))
    os.makedirs(report_dir, exist_ok=True)
    fig, axes = plt.subplots(2, 4, figsize=(16, 7), sharex=True, sharey=True)
    rows = [["effect", "level in (dBFS RMS)", "level out (dBFS RMS)",
             "change below 200 Hz (dB)", "change above 8 kHz (dB)"]]
    bypass_lag = None
    rms = lambda x: 20 * np.log10(np.sqrt(np.mean(x.astype(float) ** 2)) / 32768)
    for ax, (number, name) in zip(axes.flat, EFFECTS):
        if engine.Vexa_Mgr_API_Init(1, 2, 2, RATE) != 1:
            raise RuntimeError("the engine refused its initialisation")
        pcm = noise.copy()
        flat = pcm.reshape(-1)
        for done in range(0, frames, CALL):
            count = min(CALL, frames - done)
            chunk = flat[2 * done:2 * (done + count)]
            pointer = chunk.ctypes.data_as(ctypes.POINTER(ctypes.c_int16))
            if engine.Vexa_Mgr_API_Processing(pointer, count, number, 1) != 1:
                raise RuntimeError(f"effect {number} refused a call")
        _, after = spectrum(pcm[settle:, 0].astype(float))
        low, high = (freq > 30) & (freq < 200), freq > 8000
        delta = after - before
        rows.append([f"{number} {name}", f"{rms(noise[settle:, 0]):.1f}",
                     f"{rms(pcm[settle:, 0]):.1f}", f"{np.mean(delta[low]):+.1f}",
                     f"{np.mean(delta[high]):+.1f}"])
        if number == 0:
            # The manager works in blocks of 32 frames, so bypass hands back the input late.
            lag = next((k for k in range(0, 1025) if np.array_equal(pcm[k:], noise[:frames - k])),
                       None)
            if lag is None:
                raise RuntimeError("bypass changed the samples")
            bypass_lag = lag
        ax.semilogx(*smoothed(freq, before), color="0.5", lw=1.2, label="before")
        ax.semilogx(*smoothed(freq, after), color="tab:red", lw=1.2, label="after")
        ax.set_title(f"effect {number}: {name}", fontsize=10)
        ax.set_xlim(20, 22050)
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[1]:
        ax.set_xlabel("frequency (Hz)")
    for ax in axes[:, 0]:
        ax.set_ylabel("power per bin, sixth-octave mean (dBFS)")
    axes[0, 0].legend(loc="lower left")
    fig.suptitle("Left channel of 3 s of stereo white noise (-20 dBFS RMS), before and after "
                 "each effect (the first 0.5 s left out while filters settle)")
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "spectra.png"), dpi=80)
    plt.close(fig)
    print(f"bypass: the input sample for sample, {bypass_lag} frames late")
    report.write_section(
        report_dir, "Sound effects: spectra before and after each effect",
        text="libaudioeffectvexa loaded by path as the audio framework loads it (Python's ctypes "
             "over its host API: initialisation for a 44.1 kHz stereo speaker stream, then "
             "1000-frame calls per effect number); the spectra are computed from the samples "
             f"before and after. Bypass gives back the input sample for sample, {bypass_lag} "
             "frames late (the manager's block).",
        figures=[("spectra.png", "Welch spectra of the left channel, before (grey) and after "
                  "(red) each effect number")],
        table=rows)


pictures.main_guard(body)
PY
