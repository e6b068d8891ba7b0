#!/usr/bin/env python3
"""Writes the seed corpus of the call fuzzer into fuzz/corpus/.

Each seed is a small, meaningful call in the fuzzer's input layout (see the
comment at the top of call_fuzzer.cpp); the fuzzer mutates from there.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Palette indices of ByteReader::real().
ZERO, ONE, HALF, QUARTER, P09, P01 = 0, 1, 2, 3, 4, 5
NAN, INF = 15, 17
TEN, MILLION = 22, 23


# Selectors of the fitting kernels, which read cohmixLk's layout.
GRADIENT, GRADIENT_BY_ENTRY, POSTERIOR = 0x80, 0x82, 0x81


def lik(n_occ, n_class, kinds, pop, entry, weights, surv, cap, entry_occ4=(), design=0, selector=0):
    """kinds: five lists of (history string, frequency)."""
    out = [selector, n_occ + 2, n_class + 1] + [len(g) + 1 for g in kinds] + [design]
    for rows in kinds:
        out += [f for _, f in rows]
        out += [int(row[t]) for t in range(n_occ) for row, _ in rows]  # column-major
    out += [e + 3 for e in entry_occ4]
    out += [pop] + entry + weights + surv + cap
    return bytes(out)


def table(n_occ, rows, pop, entry, surv, cap, design=0):
    out = [1, len(rows) + 1, n_occ + 2, design]
    out += [f for _, f in rows]
    out += [int(row[t]) for t in range(n_occ) for row, _ in rows]
    out += [pop] + entry + surv + cap
    return bytes(out)


def cube(side, classes, value):
    return [value] * (side * side * classes)


seeds = {
    "lik_kind1_two_classes": lik(
        3, 2, [[("110", 3), ("011", 2), ("100", 1)], [], [], [], []], TEN,
        [HALF, QUARTER, QUARTER], [HALF, HALF], cube(2, 2, P09), cube(3, 2, HALF)),
    "lik_all_kinds": lik(
        4, 1, [[("1100", 2), ("0101", 1)], [("1000", 1), ("0110", 2)], [("0011", 1), ("1001", 1)],
               [("0100", 2), ("0010", 1)], [("1010", 1), ("0001", 3)]], MILLION,
        [QUARTER] * 4, [ONE], cube(3, 1, P09), cube(4, 1, HALF), entry_occ4=(0, 1)),
    "lik_one_occasion": lik(1, 1, [[("1", 3)], [], [], [], []], TEN, [ONE], [ONE], [], [HALF]),
    "lik_entry_after_first_capture": lik(
        3, 1, [[("111", 1)], [], [], [("100", 1), ("010", 1)], []], TEN,
        [HALF, QUARTER, QUARTER], [ONE], cube(2, 1, P09), cube(3, 1, HALF), entry_occ4=(2, 0)),
    # Survival and capture by occasion only: one value per (t, k).
    "lik_by_occasion": lik(
        5, 2, [[("11000", 2), ("01010", 1), ("00001", 1)], [("10000", 1), ("01100", 1)], [], [],
               [("00110", 1), ("10001", 2)]], MILLION,
        [QUARTER, QUARTER, P01, P01, P01], [HALF, HALF], [P09, HALF, P09, HALF, P09, P09, HALF, P09],
        [HALF, QUARTER, HALF, P01, HALF, P09, P09, HALF, QUARTER, HALF], design=3),
    "lik_no_class": lik(2, 0, [[("10", 1)], [], [], [], []], TEN, [HALF, HALF], [], [], []),
    "lik_rejected": bytes([0, 2, 1, 2, 1, 1, 1, 1]),
    "lik_nan_parameters": lik(
        2, 1, [[("11", 1), ("01", 1)], [], [], [], []], NAN, [HALF, NAN], [ONE], [INF], [HALF, NAN, ZERO, ONE]),
    "table_three_occasions": table(3, [("110", 3), ("011", 2), ("001", 1)], TEN,
                                   [HALF, QUARTER, QUARTER], cube(2, 1, P09), cube(3, 1, HALF)),
    "table_by_occasion": table(6, [("110000", 3), ("011010", 2), ("000001", 1), ("000000", 0)], TEN,
                               [QUARTER, QUARTER, P01, P01, P01, P01], [P09] * 5, [HALF] * 6, design=3),
    "table_no_rows": table(2, [], TEN, [HALF, HALF], [P09], cube(2, 1, P01)),
    "table_one_occasion": table(1, [("1", 2)], TEN, [ONE], [], [HALF]),
    "table_rejected_rows": bytes([1, 0, 5]),
    "table_zero_probabilities": table(2, [("11", 1)], ZERO, [ONE, ZERO], [ONE], [ONE, ONE, ONE, ONE]),
    # The gradient (after cohmixLk) and the posterior, on cohmixLk's arguments.
    "gradient_two_classes": lik(
        3, 2, [[("110", 3), ("011", 2), ("100", 1)], [], [], [], []], TEN,
        [HALF, QUARTER, QUARTER], [HALF, HALF], cube(2, 2, P09), cube(3, 2, HALF), selector=GRADIENT),
    "gradient_all_kinds_by_entry": lik(
        4, 2, [[("1100", 2), ("0101", 1)], [("1000", 1), ("0110", 2)], [("0011", 1), ("1001", 1)],
               [("0100", 2), ("0010", 1)], [("1010", 1), ("0001", 3)]], MILLION,
        [QUARTER] * 4, [HALF, HALF], [P09, HALF, P01, P09, HALF, P09, P01, HALF, P09, P09, HALF, P09, HALF, P01,
                                      P09, HALF, P09, P09],
        cube(4, 2, HALF), entry_occ4=(0, 1), selector=GRADIENT_BY_ENTRY),
    # By occasion: the entry-free route.
    "gradient_by_occasion": lik(
        5, 2, [[("11000", 2), ("01010", 1), ("00001", 1)], [("10000", 1), ("01100", 1)], [], [],
               [("00110", 1), ("10001", 2)]], MILLION,
        [QUARTER, QUARTER, P01, P01, P01], [HALF, HALF], [P09, HALF, P09, HALF, P09, P09, HALF, P09],
        [HALF, QUARTER, HALF, P01, HALF, P09, P09, HALF, QUARTER, HALF], design=3, selector=GRADIENT),
    "gradient_entry_after_first_capture": lik(
        3, 1, [[("111", 1)], [], [], [("100", 1), ("010", 1)], []], TEN,
        [HALF, QUARTER, QUARTER], [ONE], cube(2, 1, P09), cube(3, 1, HALF), entry_occ4=(2, 0), selector=GRADIENT),
    "gradient_zero_probabilities": lik(
        2, 1, [[("11", 1), ("10", 2)], [], [], [], []], TEN, [ONE, ZERO], [ONE], [ONE], [ONE, ONE, ZERO, ONE],
        selector=GRADIENT_BY_ENTRY),
    "gradient_rejected": bytes([GRADIENT, 0, 1, 2, 1, 1, 1, 1]),
    "posterior_all_kinds": lik(
        4, 2, [[("1100", 2), ("0101", 1)], [("1000", 1), ("0110", 2)], [("0011", 1), ("1001", 1)],
               [("0100", 2), ("0010", 1)], [("1010", 1), ("0001", 3)]], MILLION,
        [QUARTER] * 4, [HALF, HALF], cube(3, 2, P09), cube(4, 2, HALF), entry_occ4=(0, 1), selector=POSTERIOR),
    "posterior_by_occasion": lik(
        5, 3, [[("11000", 2), ("01010", 1), ("00001", 1)], [], [], [], []], TEN,
        [QUARTER, QUARTER, P01, P01, P01], [HALF, QUARTER, QUARTER], [P09, HALF, P09, HALF] * 3,
        [HALF, QUARTER, HALF, P01, HALF] * 3, design=3, selector=POSTERIOR),
    "posterior_entry_after_first_capture": lik(
        3, 1, [[("101", 2)], [], [], [("011", 1), ("001", 1)], []], TEN,
        [HALF, QUARTER, QUARTER], [ONE], cube(2, 1, P09), cube(3, 1, HALF), entry_occ4=(2, 1), selector=POSTERIOR),
    "posterior_one_occasion": lik(1, 2, [[("1", 3), ("0", 1)], [], [], [], []], TEN, [ONE], [HALF, HALF], [],
                                  [HALF, P01], selector=POSTERIOR),
    "posterior_rejected": bytes([POSTERIOR, 2, 0, 2, 1, 1, 1, 1]),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
