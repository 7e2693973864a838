"""bootstrap_hierarchy() of a hierarchy of several samples: replicates that
draw the samples with replacement, against a plain reading of their
clusters; their weights, shares, seeds and workers."""

import warnings

import numpy as np
import pytest

import kelvra
from kelvra.bootstrap import (Bootstrap, drawn_hierarchy, drawn_samples, formed_clusters,
                              lean_samples)

SUGGEST = {"rule": None, "cutoff": None, "axis": "clusters"}


def _fit(means, weights, n):
    k = len(weights)
    weights = np.array(weights)
    return {"weights": weights, "means": np.array(means, dtype=float).reshape(k, 2),
            "covariances": np.array([np.eye(2)] * k),
            "posterior": np.tile(weights, (n, 1))}


# four samples around three places, one component (a:1, c:1) between two of
# them, so that some merges are short of full support; the posteriors' rows
# give the samples' sizes
COHORT = {"a": _fit([0, 0, 3, 3, 6, 0], [0.4, 0.3, 0.3], 20),
          "b": _fit([0.3, 0, 6.2, 0.4], [0.6, 0.4], 35),
          "c": _fit([0, 0.4, 2, 2.5], [0.5, 0.5], 10),
          "d": _fit([5, 1, 4, 3.5], [0.7, 0.3], 50)}
DRAWS = {"all_once": [0, 1, 2, 3], "twice_and_missing": [0, 0, 1, 3],
         "one_sample": [2, 2, 2, 2], "shuffled": [3, 1, 1, 0], "no_a_or_b": [3, 2, 3, 2],
         "no_d": [0, 1, 2, 0], "a_twice_late": [3, 2, 0, 0]}
RULES = ("equal", "size", [2.0, 1.0, 1.0, 3.0])


def _cohort(rule="equal"):
    return kelvra.merge_samples(COHORT, sample_weights=rule)


def copied_reference(h, r):
    """Plainly: per merge of h, -1 when no leaf of the cluster it forms was
    drawn, else whether r has, at some level, a cluster of exactly the
    copies of those leaves; a copy is known by its name."""
    leaves = list(h.leaves["leaf"])
    origin = [leaves.index(f"{s.rsplit('#', 1)[0]}:{c}")
              for s, c in zip(r.leaves["sample"], r.leaves["component"])]
    clusters = [set(c) for k in range(1, r.n_components + 1) for c in r.level(k)]
    out = []
    for formed in formed_clusters(h):
        copies = {j for j, o in enumerate(origin) if o in formed}
        out.append(-1 if not copies else int(copies in clusters))
    return out


@pytest.mark.parametrize("rule", RULES, ids=str)
def test_a_replicate_keeps_the_merges_a_plain_reading_finds(rule):
    h = _cohort(rule)
    lean = lean_samples(h)
    for name, draws in DRAWS.items():
        r = drawn_hierarchy(lean, draws)
        formed, _, k = drawn_samples(lean, draws, SUGGEST)
        assert formed.tolist() == copied_reference(h, r), name
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert k == r.suggest_k()
    same = drawn_hierarchy(lean, [0, 1, 2, 3])
    assert same.merges.tolist() == h.merges.tolist()


def test_the_fixture_leaves_merges_unsupported_and_uncounted():
    lean = lean_samples(_cohort())
    flags = np.array([drawn_samples(lean, d, SUGGEST)[0] for d in DRAWS.values()])
    assert (flags == 0).any() and (flags == -1).any()


def test_a_sample_drawn_twice_enters_twice_weighted_by_the_rule():
    draws = [1, 1, 3]
    pro = np.concatenate([COHORT[s]["weights"] for s in "bbd"])
    n = np.array([35.0, 35.0, 50.0])
    given = np.array([2.0, 1.0, 1.0, 3.0])
    cases = [("equal", np.full(3, 1 / 3)), ("size", n / n.sum()),
             (list(given), given[draws] / given[draws].sum())]
    for rule, each in cases:
        r = drawn_hierarchy(lean_samples(_cohort(rule)), draws)
        assert r.leaves["leaf"] == ["b#1:0", "b#1:1", "b#2:0", "b#2:1", "d#3:0", "d#3:1"]
        np.testing.assert_allclose(r.leaves["weight"], pro * np.repeat(each, 2),
                                   rtol=1e-15, atol=0, err_msg=str(rule))


def test_a_merges_support_is_its_share_of_the_replicates_that_drew_its_samples():
    h = _cohort()
    lean = lean_samples(h)
    runs = [drawn_samples(lean, d, SUGGEST) for d in DRAWS.values()]
    b = Bootstrap(h, False, formed_clusters(h), runs, SUGGEST, samples=4)
    flags = np.array([r[0] for r in runs])
    counted = flags >= 0
    share = [(flags[:, s] == 1).sum() / counted[:, s].sum() for s in range(flags.shape[1])]
    assert b.support.tolist() == share
    only_d = [drawn_samples(lean, [3, 3, 3, 3], SUGGEST)]
    none = Bootstrap(h, False, formed_clusters(h), only_d, SUGGEST, samples=4)
    assert np.array_equal(np.isnan(none.support), only_d[0][0] == -1)


def test_the_bootstrap_over_samples_is_the_same_for_a_seed_and_any_n_jobs():
    h = _cohort()
    runs = [kelvra.bootstrap_hierarchy(h, 16, n_jobs=n, random_state=5, progress=False)
            for n in (1, 2)]
    for b in runs:
        assert b.built == 16 and b.samples == 4 and not b.refit
        assert np.isnan(b.agreement).all()
    assert (runs[0].support < 1).any()
    assert np.array_equal(runs[0].support, runs[1].support)
    assert np.array_equal(runs[0].k, runs[1].k)
    other = kelvra.bootstrap_hierarchy(h, 16, random_state=6, progress=False)
    assert not (np.array_equal(other.support, runs[0].support)
                and np.array_equal(other.k, runs[0].k))
    text = repr(runs[0])
    assert "each a draw of 4 samples with replacement, their fits merged as they are" in text
    assert "Agreement" not in text


def test_replicates_of_merged_data_stack_the_drawn_samples_observations():
    rng = np.random.default_rng(3)
    fits, data = {}, {}
    for s, centres in {"a": [[0, 0], [4, 0]], "b": [[0, 0.5], [4, 1], [2, 5]],
                       "c": [[2, 4.5], [4.5, 0]]}.items():
        x = np.concatenate([rng.normal(size=(12, 2)) + c for c in centres])
        labels = np.repeat(np.arange(len(centres)), 12)
        fits[s], data[s] = kelvra.gaussian_components(x, labels), x
    h = kelvra.merge_samples(fits, sample_weights="size", merged="data", data=data)
    lean = lean_samples(h)
    r = drawn_hierarchy(lean, [1, 1, 2])
    assert np.array_equal(r.data, np.concatenate([data["b"], data["b"], data["c"]]))
    assert drawn_samples(lean, [1, 1, 2], SUGGEST)[0].tolist() == copied_reference(h, r)
    assert kelvra.bootstrap_hierarchy(h, 4, random_state=4, progress=False).built == 4
