"""Typed D-Bus values as JSON, in the shape `busctl --json=short` prints.

A typed value is {"type": SIGNATURE, "data": DATA}. DATA follows the
signature: numbers and booleans as JSON scalars, strings and object paths as
JSON strings, arrays as JSON arrays, dictionaries as JSON objects (keys as
strings), structs as JSON arrays, variants as a nested typed value.
One convenience beyond busctl: an "ay" may be written as a JSON string, which
stands for its UTF-8 bytes (no NUL is added: write "\\u0000" where wanted).
"""

import dbus

_BASIC = {
    "y": dbus.Byte, "b": dbus.Boolean, "n": dbus.Int16, "q": dbus.UInt16,
    "i": dbus.Int32, "u": dbus.UInt32, "x": dbus.Int64, "t": dbus.UInt64,
    "d": dbus.Double, "s": dbus.String, "o": dbus.ObjectPath, "g": dbus.Signature,
    "h": dbus.types.UnixFd,
}


def split_signature(sig):
    """Splits a signature into its complete types: "sa{sv}i" -> ["s", "a{sv}", "i"]."""
    out, i = [], 0
    while i < len(sig):
        j = _complete_end(sig, i)
        out.append(sig[i:j])
        i = j
    return out


def _complete_end(sig, i):
    c = sig[i]
    if c == "a":
        return _complete_end(sig, i + 1)
    if c in "({":
        close = ")" if c == "(" else "}"
        depth, j = 0, i
        while j < len(sig):
            if sig[j] in "({":
                depth += 1
            elif sig[j] in ")}":
                depth -= 1
                if depth == 0:
                    if sig[j] != close:
                        raise ValueError("bad signature %r" % sig)
                    return j + 1
            j += 1
        raise ValueError("unbalanced signature %r" % sig)
    if c in _BASIC or c == "v":
        return i + 1
    raise ValueError("bad signature %r" % sig)


def to_dbus(sig, data, variant_level=0):
    """Builds the dbus-python value of one complete type from its JSON data."""
    kw = {"variant_level": variant_level} if variant_level else {}
    if sig == "v":
        if not isinstance(data, dict) or "type" not in data:
            raise ValueError("a variant needs {type, data}: %r" % (data,))
        return to_dbus(data["type"], data.get("data"), variant_level + 1)
    if sig in _BASIC:
        if sig == "h":
            raise ValueError("file descriptors are not supported in fixtures")
        return _BASIC[sig](data, **kw)
    if sig.startswith("a{"):
        ksig, vsig = split_signature(sig[2:-1])
        items = data.items() if isinstance(data, dict) else data
        return dbus.Dictionary(
            [(to_dbus(ksig, _key_from_json(ksig, k)), to_dbus(vsig, v)) for k, v in items],
            signature=ksig + vsig, **kw)
    if sig.startswith("a"):
        esig = sig[1:]
        if esig == "y":
            if isinstance(data, str):
                data = data.encode("utf-8")
            return dbus.Array([dbus.Byte(b) for b in data], signature="y", **kw)
        return dbus.Array([to_dbus(esig, d) for d in data], signature=esig, **kw)
    if sig.startswith("("):
        fields = split_signature(sig[1:-1])
        if len(fields) != len(data):
            raise ValueError("struct %s needs %d fields" % (sig, len(fields)))
        return dbus.Struct([to_dbus(f, d) for f, d in zip(fields, data)],
                           signature=sig[1:-1], **kw)
    raise ValueError("bad signature %r" % sig)


def _key_from_json(ksig, k):
    if ksig in "ynqiuxt" and isinstance(k, str):
        return int(k)
    if ksig == "d" and isinstance(k, str):
        return float(k)
    if ksig == "b" and isinstance(k, str):
        return k == "true"
    return k


def typed_to_dbus(typed):
    return to_dbus(typed["type"], typed.get("data"))


def signature_of(value):
    """The signature of a received dbus-python value (as found inside a variant)."""
    for sig, cls in (("y", dbus.Byte), ("b", dbus.Boolean), ("n", dbus.Int16),
                     ("q", dbus.UInt16), ("i", dbus.Int32), ("u", dbus.UInt32),
                     ("x", dbus.Int64), ("t", dbus.UInt64), ("d", dbus.Double),
                     ("o", dbus.ObjectPath), ("g", dbus.Signature), ("s", dbus.String)):
        if isinstance(value, cls):
            return sig
    if isinstance(value, dbus.ByteArray):
        return "ay"
    if isinstance(value, dbus.Dictionary):
        return "a{%s}" % value.signature
    if isinstance(value, dbus.Array):
        return "a" + value.signature
    if isinstance(value, dbus.Struct):
        if value.signature:
            return "(%s)" % value.signature
        return "(%s)" % "".join(signature_of(v) for v in value)
    raise ValueError("cannot tell the type of %r" % (value,))


def from_dbus(sig, value):
    """JSON data of a received value of the given complete type."""
    if sig == "v":
        inner = signature_of(value)
        return {"type": inner, "data": from_dbus(inner, value)}
    if sig in ("y", "n", "q", "i", "u", "x", "t"):
        return int(value)
    if sig == "b":
        return bool(value)
    if sig == "d":
        return float(value)
    if sig in ("s", "o", "g"):
        return str(value)
    if sig.startswith("a{"):
        ksig, vsig = split_signature(sig[2:-1])
        return {str(from_dbus(ksig, k)) if ksig != "s" else str(k): from_dbus(vsig, v)
                for k, v in value.items()}
    if sig.startswith("a"):
        esig = sig[1:]
        if esig == "y" and isinstance(value, (bytes, bytearray)):
            return list(value)
        return [from_dbus(esig, v) for v in value]
    if sig.startswith("("):
        return [from_dbus(f, v) for f, v in zip(split_signature(sig[1:-1]), value)]
    raise ValueError("bad signature %r" % sig)


def message_args(msg):
    """Typed values of every argument of a received message."""
    sig = msg.get_signature() or ""
    args = msg.get_args_list()
    return [{"type": s, "data": from_dbus(s, a)} for s, a in zip(split_signature(sig), args)]
