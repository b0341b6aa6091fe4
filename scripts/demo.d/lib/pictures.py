"""Helpers the tour's picture steps share (import with scripts/demo.d/lib on sys.path): outside
files that must be there, panels of pictures side by side, and running a demo program."""
import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


class Missing(Exception):
    pass


def require(path, package):
    """The path of an outside file, or Missing naming the Debian package that brings it."""
    if not os.path.exists(path):
        raise Missing(f"{path} is missing: install the Debian package {package}")
    return path


def run(argv, **kwargs):
    """Runs a program of the release tree; its output, or an error naming the program."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} ended with {done.returncode}:\n"
                           f"{done.stderr.strip()}")
    return done.stdout


def panel(items, path, columns=None, width=3.2, suptitle=None):
    """Pictures side by side: items are (array or PIL image, title); grey arrays stay grey."""
    columns = columns or len(items)
    rows = (len(items) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(width * columns, width * rows + 0.8),
                             squeeze=False)
    for ax in axes.flat:
        ax.axis("off")
    for ax, (image, title) in zip(axes.flat, items):
        ax.imshow(image, cmap="gray" if getattr(image, "ndim", 3) == 2 else None,
                  vmin=0, vmax=255, interpolation="nearest")
        ax.set_title(title, fontsize=9)
    if suptitle:
        fig.suptitle(suptitle, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main_guard(body):
    """Runs body(); a Missing or RuntimeError ends the step with its message."""
    try:
        body()
    except (Missing, RuntimeError) as e:
        print(f"error: {e}", file=sys.stderr)
        sys.exit(1)
