"""The made-up answer of the test variant's "test:sized_answer" (tests/shell/test_hooks.cpp), as the
page should receive it: `length` code points cycling through this alphabet."""
import hashlib

SIZED_ANSWER_ALPHABET = ["g", "l", "o", "w", '"', "\\", "\n", "\t", "\x01", "/", "<", "\u00e9", "\u20ac", "\U0001f600",
                         "\u2028", "\u2029", " ", "9"]


def sized_answer(length):
    cycle = "".join(SIZED_ANSWER_ALPHABET)
    return cycle * (length // len(cycle)) + cycle[:length % len(cycle)]


def described(text):
    """What the test pages report of a text answer (common.js's described)."""
    return {"ok": True, "points": len(text), "sha256": hashlib.sha256(text.encode("utf-8")).hexdigest()}
