"""The Python guide's example of the module (docs/python.md), run as it is printed,
and the README's first screen."""

import os
import re
import subprocess

import numpy as np

from varek_testing import PYTHON, SOURCE_DIR, fenced_blocks


def readme_section(title):
    text = (SOURCE_DIR / "README.md").read_text()
    start = text.index("\n## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else len(text)]


def test_the_readme_example_runs_as_printed(tmp_path):
    section = (SOURCE_DIR / "docs" / "python.md").read_text()
    example, loading = fenced_blocks(section, "python")
    printed = fenced_blocks(section, "text")[0]
    done = subprocess.run([PYTHON, "-c", example], cwd=tmp_path, capture_output=True,
                          timeout=120, env=os.environ)
    assert done.returncode == 0, done.stderr.decode()
    # The lines as printed; the thresholds' and sweeps' digits can differ on
    # another processor, whose numpy may round exp and log differently.
    pattern = (r"model \d: threshold [0-9.e-]+, 3600 vein blocks \(15\.0%\), "
               r"sweeps \(\d+, \d+, \d+\)")
    got = done.stdout.decode().split("\n")
    assert len(got) == 4 and got[3] == "" and len(printed.split("\n")) == 4
    for line, shown in zip(got[:3], printed.split("\n")[:3]):
        assert re.fullmatch(pattern, line) and re.fullmatch(pattern, shown)
        assert line.split(":")[0] == shown.split(":")[0]
    for i in range(3):
        import varek
        image = varek.read_training_image(tmp_path / f"model{i}_ti.out")
        assert image.indicator.shape == (8, 50, 60)
        assert image.indicator.sum() == 3600  # 15 % of 24000 blocks
    done = subprocess.run([PYTHON, "-c", loading], cwd=tmp_path, capture_output=True,
                          timeout=60, env=os.environ)
    assert done.returncode == 0, done.stderr.decode()
    lines = done.stdout.decode().split("\n")
    assert lines[0] == "(60, 50, 8)"
    assert lines[1] == "(8, 50, 60) float32"
    # The first ten records after the four header records, read here by hand.
    records = (tmp_path / "model0_ti.out").read_text().split("\n")[4:14]
    assert lines[2] == str(np.array([int(r.split()[0]) for r in records], dtype=np.uint8))


def test_the_workflow_runs_as_printed(tmp_path):
    # The first screen's commands, run line by line on the shipped channel
    # model saved as model.par, with the programs found where the build put
    # them; every command ends with status 0 and leaves what it promises.
    from varek_testing import CHECK_PROGRAM, PROGRAM
    (script,) = fenced_blocks(readme_section("The workflow"), "sh")
    example = SOURCE_DIR / "examples" / "channels"
    (tmp_path / "channels.dat").write_bytes((example / "channels.dat").read_bytes())
    par = (example / "channels.par").read_text().replace("channels_ti.out", "model_ti.out")
    (tmp_path / "model.par").write_text(par)
    folders = {os.path.dirname(PROGRAM), os.path.dirname(CHECK_PROGRAM)}
    env = dict(os.environ, PATH=os.pathsep.join(sorted(folders) + [os.environ["PATH"]]))
    for line in script.splitlines():
        command = line.split("#", 1)[0].strip()
        if not command:
            continue
        done = subprocess.run(command.split(), cwd=tmp_path, capture_output=True, timeout=120,
                              env=env)
        assert done.returncode == 0, (command, done.stderr)
    for name in ("model_ti.out", "model_ti_indicator_z1.png", "model_check_difference_z1.png",
                 "model_conv_ti.out", "model_10_ti.out"):
        assert (tmp_path / name).is_file(), name
