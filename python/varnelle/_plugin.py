# SPDX-License-Identifier: MIT
"""The module loaded through its five exports; its operations called by position in the table."""

import ctypes
import math
import os
import threading

_HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED_MODULE = os.path.join(_HERE, "_bin", "varnelle.so")

KIND_COLOR = 4


class PluginParameter(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 256),
        ("value", ctypes.c_double),
        ("minimum", ctypes.c_double),
        ("maximum", ctypes.c_double),
        ("auxValue", ctypes.c_double),
        ("kind", ctypes.c_int32),
    ]


# The record's layout is shared with the module: a mismatch here would corrupt memory silently.
assert PluginParameter.value.offset == 256 and PluginParameter.kind.offset == 288

# Operation types by position. Each takes the object first. CFUNCTYPE calls release the GIL, so
# Process runs on several threads at once.
_TEXT = ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.c_void_p)
_INT = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)
_VOID = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
_GET_PARAMETER = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(PluginParameter), ctypes.c_int32
)
_PROCESS = ctypes.CFUNCTYPE(
    None,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.c_int32,
    ctypes.c_int32,
    ctypes.POINTER(PluginParameter),
)

# The 19 operations in table order, with their types.
OPERATIONS = (
    ("GetName", _TEXT),
    ("GetDescription", _TEXT),
    ("GetVersion", _INT),
    ("GetParameterCount", _INT),
    ("GetIconColor", _INT),
    ("GetBackgroundColor", _INT),
    ("GetPreviewSize", _INT),
    ("SupportsPreview", _INT),
    ("GetParameter", _GET_PARAMETER),
    ("GetPresetCount", _INT),
    ("BeginSession", _VOID),
    ("NeedsWholeImage", _INT),
    ("EndSession", _VOID),
    ("Process", _PROCESS),
    ("Abort", _VOID),
    ("GetBorderSize", _INT),
    ("GetFlags", _INT),
    ("IsThreadSafe", _INT),
    ("SupportsInPlace", _INT),
)
_POSITION = {name: position for position, (name, _) in enumerate(OPERATIONS)}

# Parameters listed by info() at most, as plughost info shows: the count is the module's answer.
_MAX_PARAMETERS_SHOWN = 16


def _text(raw):
    return None if raw is None else raw.decode("latin-1")


def _packed_color(value):
    """A packed colour 0x00BBGGRR as plughost info shows it, or None if value is not one."""
    if not (0.0 <= value <= 16777215.0) or math.trunc(value) != value:
        return None
    packed = int(value)
    return {
        "packed": packed,
        "hex": "#%02X%02X%02X" % (packed & 0xFF, packed >> 8 & 0xFF, packed >> 16 & 0xFF),
    }


class Plugin:
    """A module and one object of it. path: the module file; default the one in this package.

    The object lives as long as this Plugin; every call may come from any thread."""

    def __init__(self, path=None):
        self.path = os.path.abspath(path if path is not None else BUNDLED_MODULE)
        # RTLD_LOCAL: the module's symbols stay out of the process's global namespace.
        self._library = ctypes.CDLL(self.path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        exports = {}
        for name, restype, argtypes in (
            ("GetPluginName", ctypes.c_char_p, []),
            ("GetPluginID", ctypes.c_char_p, []),
            ("GetCategory", ctypes.c_int32, []),
            ("Create_Plugin", ctypes.c_void_p, []),
            ("Release_Plugin", None, [ctypes.c_void_p]),
        ):
            try:
                function = getattr(self._library, name)
            except AttributeError:
                raise OSError(f"{self.path}: missing export {name}") from None
            function.restype = restype
            function.argtypes = argtypes
            exports[name] = function
        self._exports = exports
        self._object = exports["Create_Plugin"]()
        if not self._object:
            raise OSError(f"{self.path}: Create_Plugin returned no object")
        table = ctypes.cast(self._object, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
        self._operations = [
            kind(table[position]) for position, (_, kind) in enumerate(OPERATIONS)
        ]
        self._lock = threading.Lock()

    def close(self):
        """Releases the object. The module stays loaded: ctypes never unloads a library."""
        with self._lock:
            if self._object:
                self._exports["Release_Plugin"](self._object)
                self._object = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        if getattr(self, "_object", None):
            self.close()

    def call(self, name, *args):
        """Calls operation `name` on the object, with the object first."""
        if not self._object:
            raise ValueError("the plugin object has been released")
        return self._operations[_POSITION[name]](self._object, *args)

    def parameter(self, index=0):
        """The record GetParameter fills for parameter `index`, and its answer."""
        record = PluginParameter()
        answer = self.call("GetParameter", ctypes.byref(record), index)
        return record, answer

    def process(self, destination, source, width, height, record):
        """Process on raw addresses: rows of width * 4 bytes, blue, green, red, alpha."""
        self.call("Process", destination, source, width, height, ctypes.byref(record))

    def info(self):
        """What `plughost info` prints, as a dict."""
        exports = self._exports
        answers = {}
        scratch = PluginParameter()
        pixel = (ctypes.c_uint8 * 4)()
        for name, kind in OPERATIONS:
            if name == "GetParameter":
                answers[name] = self.call(name, ctypes.byref(scratch), 0)
            elif name == "Process":
                # An empty image, as plughost info calls it: touches neither buffer.
                self.call(name, pixel, pixel, 0, 0, ctypes.byref(scratch))
                answers[name] = None
            elif kind is _TEXT:
                answers[name] = _text(self.call(name))
            else:
                answers[name] = self.call(name)
        count = max(0, min(answers["GetParameterCount"], _MAX_PARAMETERS_SHOWN))
        parameters = []
        for index in range(count):
            record, answer = self.parameter(index)
            color = record.kind == KIND_COLOR
            parameters.append(
                {
                    "index": index,
                    "answer": answer,
                    # The module writes 7 name bytes; a missing terminator ends at the record.
                    "name": record.name.decode("latin-1"),
                    "initial_value": record.value,
                    "initial_color": _packed_color(record.value) if color else None,
                    "minimum": record.minimum,
                    "maximum": record.maximum,
                    "aux_value": record.auxValue,
                    "kind": record.kind,
                }
            )
        return {
            "module": self.path,
            "name": _text(exports["GetPluginName"]()),
            "identifier": _text(exports["GetPluginID"]()),
            "category": exports["GetCategory"](),
            "description": answers["GetDescription"],
            "operations": answers,
            "parameters": parameters,
        }
