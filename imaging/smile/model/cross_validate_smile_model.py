#!/usr/bin/env python3
"""Three-fold validation of a trainer setting on the training faces (README.md, "Validation on
held-out faces"): fold k holds out every third face of TRAIN_SMILING and TRAIN_NEUTRAL from the
k-th on; the three models are trained in parallel with the environment's settings (HOLD_OUT and
STAGES_FILE set per fold, TRAINING_CACHE shared: make its files with one run on all faces
first), a smile_still_tool is linked with each fold's models, and the held-out faces are measured
(validate_smile_model.py) for every move of the last used stage's threshold given (FINAL_SHIFT,
or the variable SHIFT_VAR names, e.g. STAGE_SHIFT). Figures are summed over the folds.

BUILD is a configured build folder (Release, ZJX_TESTS=ON) in which smile_still_tool has been
built: its compile and link commands are read from ninja and run again with a fold's models in
place of smile_models.cpp. Nothing in the tree is changed.

Usage: cross_validate_smile_model.py BUILD WORK_DIR TAG [SHIFT...]
"""
import os
import shlex
import subprocess
import sys

from train_smile_cascade import TRAIN_NEUTRAL, TRAIN_SMILING

HERE = os.path.dirname(os.path.abspath(__file__))
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_smile.xml"


def tool_commands(build):
    """(compile command of smile_models.cpp, archive members, link command of the tool)."""
    lines = subprocess.run(["ninja", "-C", build, "-t", "commands", "imaging/tests/smile_still_tool"],
                           capture_output=True, text=True, check=True).stdout.split("\n")
    compile_line = next(l for l in lines if " -c " in l and l.rstrip().endswith("smile_models.cpp"))
    archive = next(l for l in lines if "libimaging_smile.a" in l and " qc " in l)
    link = next(l for l in lines if "-o imaging/tests/smile_still_tool" in l)
    members = [w for w in shlex.split(archive.split(" qc ", 1)[1].split("&&")[0])[1:]]
    return compile_line, members, link


def build_tool(build, commands, model, tool):
    compile_line, members, link = commands
    words, kept = shlex.split(compile_line.split("&&")[0]), []
    if words[0].endswith("ccache"):
        words = words[1:]
    skip = False
    for w in words:  # without the dependency file and with the fold's source and object
        if skip:
            skip = False
        elif w in ("-MT", "-MF", "-o"):
            skip = True
        elif w != "-MD":
            kept.append(w)
    words = kept[:-1] + ["-o", tool + ".models.o", model]
    subprocess.run(words, cwd=build, check=True)
    library = tool + ".a"
    if os.path.exists(library):
        os.remove(library)
    others = [m for m in members if not m.endswith("smile_models.cpp.o")]
    subprocess.run(["ar", "qc", library, tool + ".models.o"] + others, cwd=build, check=True)
    link_words = shlex.split(link.split("&&", 1)[1].split("&&")[0])
    link_words = [library if w.endswith("libimaging_smile.a") else w for w in link_words]
    link_words[link_words.index("-o") + 1] = tool
    subprocess.run(link_words, cwd=build, check=True)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    build, work, tag = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    shifts = [float(v) for v in sys.argv[4:]] or [0.0]
    os.makedirs(work, exist_ok=True)
    folds = [TRAIN_SMILING[k::3] + TRAIN_NEUTRAL[k::3] for k in range(3)]
    shift_var = os.environ.get("SHIFT_VAR", "FINAL_SHIFT")

    def env(k, shift):
        return dict(os.environ, HOLD_OUT=",".join(map(str, folds[k])), **{shift_var: str(shift)},
                    STAGES_FILE=os.path.join(work, "%s-fold%d.json" % (tag, k)))

    running = []
    for k in range(3):
        if not os.path.exists(env(k, 0)["STAGES_FILE"]):
            log = open(os.path.join(work, "%s-fold%d.log" % (tag, k)), "w")
            running.append(subprocess.Popen(
                [sys.executable, os.path.join(HERE, "convert_smile_cascade.py"), CASCADE,
                 os.path.join(work, "%s-fold%d.cpp" % (tag, k)), "--train"],
                env=dict(env(k, 0), **{shift_var: "0"}), stdout=log, stderr=log))
    if any(p.wait() != 0 for p in running):
        sys.exit("a fold's training failed (see its log in %s)" % work)
    commands = tool_commands(build)
    for shift in shifts:
        smiles = false = 0
        per_fold = []
        for k in range(3):
            model = os.path.join(work, "%s-fold%d-%g.cpp" % (tag, k, shift))
            subprocess.run([sys.executable, os.path.join(HERE, "convert_smile_cascade.py"), CASCADE,
                            model, "--train"], env=env(k, shift), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            tool = model[:-4] + ".tool"
            build_tool(build, commands, model, tool)
            out = subprocess.run([sys.executable, os.path.join(HERE, "validate_smile_model.py"), tool,
                                  os.path.join(work, "crops")] + [str(f) for f in folds[k]],
                                 capture_output=True, text=True, check=True).stdout
            last = out.strip().split("\n")[-1]  # "training faces: recall A/B, false positives C/D"
            tp = int(last.split("recall ")[1].split("/")[0])
            fp = int(last.split("positives ")[1].split("/")[0])
            smiles, false = smiles + tp, false + fp
            per_fold.append("%d/%d" % (tp, fp))
        print("%s %s %g: %d smiles of 65, %d false positives of 170 (folds %s)"
              % (tag, shift_var, shift, smiles, false, " ".join(per_fold)), flush=True)


if __name__ == "__main__":
    main()
