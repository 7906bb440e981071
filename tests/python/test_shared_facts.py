"""The facts the package writes out again agree with the C header and the C++
code: the default port, the statuses, the skeleton, the frame layout, a
take's element type and the state record's layout. The C# binding's copies
(csharp/) too, read from its source files."""
import ctypes
import json
import os
import re
import subprocess

import pytest

import zumavo
from conftest import SOURCE_DIR
from zumavo import _library, frames, skeleton


@pytest.fixture(scope="module")
def facts():
    program = os.environ.get("ZUMAVO_SHARED_FACTS", "")
    if not program:
        pytest.fail("set ZUMAVO_SHARED_FACTS to the shared_facts program")
    return json.loads(subprocess.run([program], check=True, capture_output=True, text=True,
                                     timeout=30).stdout)


def test_default_port(facts):
    assert zumavo.DEFAULT_PORT == facts["default_port"]


def test_statuses(facts):
    assert {status.name: int(status) for status in zumavo.Status} == facts["statuses"]


def test_skeleton(facts):
    assert list(skeleton.JOINT_NAMES) == facts["skeleton"]["names"]
    assert list(skeleton.PARENTS) == facts["skeleton"]["parents"]


def test_skeleton_in_the_docs(facts):
    text = (SOURCE_DIR / "docs" / "skeleton.md").read_text(encoding="utf-8")
    line = next(line for line in text.splitlines() if line.startswith("Parents by index: "))
    assert [int(p) for p in line.split("`")[1].split(",")] == facts["skeleton"]["parents"]
    for j, name in enumerate(facts["skeleton"]["names"]):
        assert f"{name} ({j})" in text


def test_frame_layout(facts):
    layout = facts["frame"]
    assert frames.FRAME_SIZE == frames.FRAME_DTYPE.itemsize == layout["size"]
    assert frames.JOINT_COUNT == layout["joint_quaternion_count"]
    assert list(frames.FRAME_DTYPE.names) == list(layout["fields"])
    for name, expected in layout["fields"].items():
        dtype, offset = frames.FRAME_DTYPE.fields[name][:2]
        assert (name, offset, dtype.itemsize) == (name, expected["offset"], expected["size"])


def test_take_element_type(facts):
    # The .npy header's text, written as the take reader compares it.
    descr = str(frames.TAKE_DTYPE.descr).replace(" ", "").replace('"', "'")
    assert descr == facts["take_descr"]


def csharp_source(name):
    return (SOURCE_DIR / "csharp" / name).read_text(encoding="utf-8")


def csharp_array(text, name):
    """The elements of a C# array initialiser `name = { ... };`."""
    body = re.search(r"\b" + name + r"\s*=\s*\{(.*?)\};", text, re.S).group(1)
    return [item.strip() for item in body.split(",") if item.strip()]


def test_csharp_statuses(facts):
    body = re.search(r"public enum Status\s*\{(.*?)\}", csharp_source("Status.cs"), re.S).group(1)
    statuses = {name: int(value) for name, value in re.findall(r"(\w+)\s*=\s*(-?\d+)", body)}
    assert statuses == facts["statuses"]


def test_csharp_skeleton(facts):
    text = csharp_source("Skeleton.cs")
    assert [name.strip('"') for name in csharp_array(text, "names")] == facts["skeleton"]["names"]
    assert [int(p) for p in csharp_array(text, "parents")] == facts["skeleton"]["parents"]
    joints = re.search(r"public enum Joint\s*\{(.*?)\}", text, re.S).group(1)
    assert [j.strip() for j in joints.split(",") if j.strip()] == facts["skeleton"]["names"]


def test_csharp_counts(facts):
    text = csharp_source("Native.cs")
    counts = dict(re.findall(r"public const int (\w+) = (\d+);", text))
    assert int(counts["DefaultPort"]) == facts["default_port"]
    assert int(counts["JointQuaternionCount"]) == facts["frame"]["joint_quaternion_count"]
    assert int(counts["SkeletonJointCount"]) == len(facts["skeleton"]["names"])


def test_state_record_layout(facts):
    record = _library.ZumavoWsSdkState
    assert ctypes.sizeof(record) == facts["state_size"]
    assert [name for name, _ in record._fields_] == list(facts["state"])
    for name, expected in facts["state"].items():
        field = getattr(record, name)
        assert (name, field.offset, field.size) == (name, expected["offset"], expected["size"])
