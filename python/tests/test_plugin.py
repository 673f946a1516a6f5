# SPDX-License-Identifier: MIT
import os
import re
import stat

from PIL import Image

import varnelle
from varnelle import _files
from conftest import run_plughost


def parse_info(text):
    """plughost info's lines: the top fields, each operation's answer, each parameter's fields."""
    top, operations, parameters = {}, {}, []
    for line in text.splitlines():
        if line.startswith("parameter "):
            answer = int(re.search(r"GetParameter answered (-?\d+)", line).group(1))
            parameters.append({"answer": answer})
        elif line.startswith("  ") and parameters:
            # Names in a column 15 wide after two spaces.
            parameters[-1][line[2:17].strip()] = line[17:]
        elif re.match(r"^\s+\d+\s+\w+", line):
            _, name, answer = line.split(None, 2)
            operations[name] = answer
        elif line != "operations":
            key, value = line.split(None, 1)
            top[key] = value
    return top, operations, parameters


def quoted(text):
    return f'"{text}"'


def shown(answer):
    """How plughost info shows one operation's answer."""
    if answer is None:
        return None
    return quoted(answer) if isinstance(answer, str) else str(answer)


def test_the_installed_package_is_under_test():
    assert "site-packages" in varnelle.__file__
    assert varnelle.__version__[0].isdigit() and "source" not in varnelle.__version__


def test_info_agrees_with_plughost_info(plughost, plugin):
    done = run_plughost(plughost, "info", "--module", plugin.path)
    assert done.returncode == 0, done.stderr
    top, operations, parameters = parse_info(done.stdout)
    info = plugin.info()
    assert top == {
        "module": info["module"],
        "name": quoted(info["name"]),
        "identifier": quoted(info["identifier"]),
        "category": str(info["category"]),
        "description": quoted(info["description"]),
    }
    assert list(operations) == list(info["operations"])
    for name, answer in info["operations"].items():
        text = operations[name]
        if answer is None:
            assert text.startswith("(returns nothing"), name
        else:
            # Packed colours carry their hexadecimal forms after the number; GetParameter a note.
            assert text.split(" (")[0] == shown(answer), name
    assert len(parameters) == len(info["parameters"]) == 1
    shown_parameter, parameter = parameters[0], info["parameters"][0]
    assert shown_parameter["answer"] == parameter["answer"]
    assert shown_parameter["name"] == quoted(parameter["name"])
    color = parameter["initial_color"]
    assert shown_parameter["initial value"] == f"{color['packed']} (0x{color['packed']:06X}, {color['hex']})"
    low, high = shown_parameter["range"].split(" to ")
    assert (float(low), float(high)) == (parameter["minimum"], parameter["maximum"])
    assert float(shown_parameter["aux value"]) == parameter["aux_value"]
    assert shown_parameter["kind"].startswith(f"{parameter['kind']} ")


def test_a_module_elsewhere_and_a_file_that_is_none(tmp_path):
    other = varnelle.Plugin(_files.BUNDLED_MODULE)
    assert other.info()["name"] == "Varnelle"
    other.close()
    other.close()
    not_a_module = tmp_path / "varnelle.so"
    not_a_module.write_bytes(b"not a module")
    try:
        varnelle.Plugin(str(not_a_module))
    except OSError as error:
        assert "varnelle.so" in str(error)
    else:
        raise AssertionError("a file that is no module loaded")


def test_plughost_gets_its_executable_bit_back(monkeypatch, tmp_path):
    path = _files.BUNDLED_PLUGHOST
    mode = os.stat(path).st_mode
    os.chmod(path, mode & ~(stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH))
    try:
        assert _files.plughost_path() == path
        assert os.access(path, os.X_OK)
        # A package folder that can't be changed: plughost runs from a private copy.
        os.chmod(path, mode & ~(stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH))
        chmod = os.chmod

        def refuse(target, *args, **kwargs):
            if target == path:
                raise PermissionError(13, "Permission denied", target)
            return chmod(target, *args, **kwargs)

        monkeypatch.setattr(os, "chmod", refuse)
        copy = _files.plughost_path()
        assert copy != path and os.access(copy, os.X_OK)
        source = tmp_path / "a.png"
        Image.new("RGB", (3, 2), (200, 100, 50)).save(source)
        result = varnelle.apply_files([source], tmp_path / "out")
        assert [r.status for r in result.results] == ["filtered"]
    finally:
        monkeypatch.undo()
        os.chmod(path, mode)
