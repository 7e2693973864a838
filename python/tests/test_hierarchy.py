import itertools
import math
import re
import warnings

import numpy as np
import pytest
import scipy.sparse

import kelvra
import reference as ref
from helpers import same, split_groups
from kelvra import _engine

METHODS = list(itertools.product(ref.WEIGHTS, ref.SCORES))


def engine_steps(h):
    """The merge record as the reference gives it."""
    out = []
    for m in h.merges:
        if math.isnan(m["criterion"]):
            out.append((-1, -1, ref.LOWEST))
        else:
            out.append((int(m["first"]), int(m["second"]), float(m["criterion"])))
    return out


@pytest.mark.parametrize("merge", ["sum", "product"])
@pytest.mark.parametrize("weight,score", METHODS)
def test_merges_are_the_definitions(posterior, weight, score, merge):
    try:
        want = ref.merges(posterior, weight, score, merge == "product")
    except ref.NoPair as level:
        with pytest.raises(ValueError, match=f"at the level of {level} clusters"):
            kelvra.merge_hierarchy(posterior, weight, score, merge, threads=2)
        return
    h = kelvra.merge_hierarchy(posterior, weight, score, merge, threads=2)
    got = engine_steps(h)
    assert [g[:2] for g in got] == [w[:2] for w in want]
    assert same([g[2] for g in got], [w[2] for w in want])
    k = posterior.shape[1]
    assert list(h.merges["step"]) == list(range(1, k))
    assert list(h.merges["clusters"]) == list(range(k, 1, -1))


# Values no posterior holds, which the engine itself takes: NaN never wins,
# Inf and negative values go through the arithmetic as IEEE says.
ODD = {
    "nan": np.array([[0.2, np.nan, 0.8], [0.5, 0.25, 0.25], [0.1, 0.6, 0.3], [0.3, 0.3, 0.4]]),
    "inf": np.array([[0.2, np.inf, 0.8], [0.5, 0.25, 0.25], [0.0, 0.6, 0.4], [0.3, 0.3, 0.4]]),
    "neg_inf_zero": np.array([[-np.inf, 0.5, 0.5], [0.0, 0.0, 1.0], [0.5, 0.5, 0.0],
                              [0.25, -0.0, 0.75]]),
}


@pytest.mark.parametrize("name", sorted(ODD))
@pytest.mark.parametrize("weight,score", METHODS)
def test_engine_on_nan_and_inf(name, weight, score):
    p = np.asfortranarray(ODD[name])
    assert same(_engine.criteria(p, weight, score, 2), ref.criterion_matrix(p, weight, score))
    try:
        want = ref.merges(p, weight, score)
    except ref.NoPair:
        with pytest.raises(ValueError, match="no pair of clusters has a comparable criterion"):
            _engine.merges(p, weight, score, False, 2)
        return
    a, b, value = _engine.merges(p, weight, score, False, 2)
    assert list(zip(a.tolist(), b.tolist())) == [w[:2] for w in want]
    assert same(value, [w[2] for w in want])


NO_PAIR = [
    # hard 0/1 rows: every log ratio infinite, the remedy named
    (lambda: kelvra.merge_hierarchy(np.eye(3), "cnst", "coda"), 3, "replace_zeros()"),
    (lambda: _engine.merges(np.full((4, 3), np.nan, order="F"), "prop", "entr", True, 2), 3, ""),
    (lambda: _engine.checked_merges(np.zeros((0, 4), order="F"), "cnst", "entr", False, 1), 4, ""),
]


@pytest.mark.parametrize("run,level,remedy", NO_PAIR)
def test_no_comparable_pair_is_a_no_pair_error(run, level, remedy):
    assert issubclass(kelvra.NoPairError, ValueError)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(kelvra.NoPairError, match=f"at the level of {level} clusters") as e:
            run()
    assert remedy in str(e.value)


def test_levels_cut_and_merged_posterior(posterior):
    h = kelvra.merge_hierarchy(posterior, "dich", "prop")
    k = posterior.shape[1]
    done = [(int(m["first"]), int(m["second"])) for m in h.merges]
    for c in range(1, k + 1):
        want = np.array(ref.merged_posterior(posterior, done[: k - c])).T
        merged = h.merged_posterior(c)
        assert same(merged, want)
        assert np.array_equal(h.classify(c), np.argmax(want, axis=1))
        cut = h.cut(c)
        # clusters numbered in the order of their first component
        assert [cut[m[0]] for m in h.level(c)] == list(range(c))
        for j, members in enumerate(h.level(c)):
            assert np.all(cut[members] == j)
            assert same(merged[:, j], want[:, j])
    assert np.all(h.cut(k) == np.arange(k)) and np.all(h.cut(1) == 0)


def test_classify_by_components_carries_the_most_probable_component_through_the_merges():
    # observation 0's component 0 stays alone; components 1 and 2 join
    x = np.array([[0.40, 0.35, 0.25], [0.10, 0.10, 0.80], [0.90, 0.05, 0.05],
                  [0.05, 0.50, 0.45], [0.02, 0.49, 0.49]])
    h = kelvra.merge_hierarchy(x)
    assert h.level(2) == [[0], [1, 2]]
    assert h.classify(2).tolist() == [1, 1, 0, 1, 1]
    assert h.classify(2, by="components").tolist() == [0, 1, 0, 1, 1]
    assert np.array_equal(h.classify(3, by="components"), h.classify(3))
    # predict() classifies new observations by the same rule
    for k in (1, 2, 3):
        assert np.array_equal(h.predict(posterior=x[::-1], k=k, by="components"),
                              h.classify(k, by="components")[::-1])
    with pytest.raises(ValueError, match='^`by` must be one of "clusters", "components", not "c".$'):
        h.classify(2, by="c")


def test_classify_takes_the_first_of_equal_values_and_never_nan():
    tied = np.asfortranarray([[0.5, 0.5, 0.0], [0.0, 0.5, 0.5], [-0.0, 0.0, 0.0],
                              [0.2, np.nan, 0.8], [-np.inf, -np.inf, 0.0]])
    assert _engine.classify(tied).tolist() == [0, 1, 0, -1, 2]


@pytest.mark.parametrize("first,second,k,message", [
    # merges and clusters numbered from 0
    ([0, 2], [1, 0], 1,
     "merge 1 of the record must join two different clusters of its level (0 to 1), not 2 and 0"),
    ([0], [1], 1, "too few to reach 1 clusters from 3"),
    ([0, 0], [1, 1], 4, "`k` must be a whole number between 1 and 3, not 4"),
])
def test_records_outside_their_levels_are_refused(first, second, k, message):
    p = np.asfortranarray(np.full((2, 3), 1 / 3))
    with pytest.raises(ValueError, match=re.escape(message)):
        _engine.cut(first, second, 3, k)
    with pytest.raises(ValueError, match=re.escape(message)):
        _engine.merged_posterior(p, first, second, k)


def test_posterior_used_without_a_copy():
    p = np.asfortranarray(np.random.default_rng(2).dirichlet(np.ones(4), 50))
    assert kelvra.merge_hierarchy(p, copy=False).posterior is p
    c = np.ascontiguousarray(p)
    h = kelvra.merge_hierarchy(c)
    assert h.posterior is not c and h.posterior.flags.f_contiguous
    assert np.array_equal(h.merges, kelvra.merge_hierarchy(p).merges)
    # integers and lists are converted once, to the same result
    ints = np.eye(3, dtype=np.int32)[[0, 1, 2, 0, 1]]
    assert np.array_equal(kelvra.merge_hierarchy(ints).merges,
                          kelvra.merge_hierarchy(ints.tolist()).merges)


def test_threads_give_identical_results():
    rng = np.random.default_rng(7)
    p = rng.dirichlet(np.full(12, 0.3), 3000)
    p[rng.random(p.shape) < 0.2] = 0
    p[:, 5] = p[:, 2]  # tied columns
    p = np.asfortranarray(p / p.sum(axis=1, keepdims=True))
    for weight, score in METHODS:
        for merge in ("sum", "product"):
            runs = []
            for t in (1, 2, 3, 8):
                try:
                    runs.append(kelvra.merge_hierarchy(p, weight, score, merge, threads=t).merges)
                except ValueError as e:
                    runs.append(str(e))
            if isinstance(runs[0], str):
                assert runs == [runs[0]] * 4
                continue
            for other in runs[1:]:
                assert np.array_equal(other[["first", "second"]], runs[0][["first", "second"]])
                assert same(other["criterion"], runs[0]["criterion"])
        tables = [kelvra.criterion_matrix(p, weight, score, threads=t) for t in (1, 5)]
        assert same(tables[0], tables[1])
    assert _engine.live_workspaces() == 0


def test_single_and_two_components():
    one = kelvra.merge_hierarchy(np.ones((3, 1)))
    assert len(one.merges) == 0 and one.suggest_k() == 1
    assert np.array_equal(one.cut(1), [0])
    assert repr(one).endswith("No merges: a single component.")
    # no comparable criterion between the last two: joined, criterion NaN
    two = kelvra.merge_hierarchy(np.array([[1.0, 0.0], [0.0, 1.0]]), "cnst", "coda")
    assert (two.merges["first"][0], two.merges["second"][0]) == (0, 1)
    assert math.isnan(two.merges["criterion"][0])
    assert "NA" in repr(two).splitlines()[-1]


def test_repr_prints_as_r_does():
    p = np.array([[0.5, 0.25, 0.25], [0.1, 0.8, 0.1], [0.3, 0.3, 0.4], [0.0, 0.5, 0.5]])
    h = kelvra.merge_hierarchy(p)
    lines = repr(h).splitlines()
    assert lines[0] == "Merge hierarchy of 3 components (4 observations)"
    assert lines[1] == 'weight "cnst", score "entr", sum merge'
    assert lines[2] == ""
    assert lines[3].split() == ["step", "clusters", "first", "second", "criterion"]
    assert lines[4].split()[:4] == ["1", "3", "1", "2"]
    assert lines[5].split()[:4] == ["2", "2", "0", "1+2"]
    assert lines[4].split()[-1] == "%.4g" % h.merges["criterion"][0]


def test_summary_adds_the_range_the_suggestion_and_its_clusters():
    # three groups of two components: k = 3, clusters numbered from 0
    p = split_groups(20, seed=3)
    h = kelvra.merge_hierarchy(p)
    lines = h.summary().splitlines()
    c = h.merges["criterion"]
    assert lines[:len(repr(h).splitlines())] == repr(h).splitlines()
    assert f"Criteria from {'%.4g' % c.min()} to {'%.4g' % c.max()}" in lines
    at = lines.index("Suggested k = 3, its clusters:")
    assert [line.split() for line in lines[at + 1:]] == [
        ["cluster", "components", "size"], ["0", "0+1", "20"], ["1", "2+3", "20"],
        ["2", "4+5", "20"]]
    assert ("%.2g" % c[0]) in h.summary(digits=2)
    with pytest.raises(ValueError, match="`digits` must be a whole number between 1 and 22"):
        h.summary(digits=0)


def test_summary_says_when_nothing_is_suggested_or_counted():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        zeros = kelvra.merge_hierarchy(np.array([[0.5, 0.5, 0.0], [0.2, 0.8, 0.0],
                                                 [0.3, 0.3, 0.4]]), "cnst", "coda")
    lines = zeros.summary().splitlines()
    assert lines[-2].endswith("(some not finite)")
    assert lines[-1] == "No k suggested: fewer than three levels have finite merge criteria."
    g = {"weights": np.array([0.5, 0.5]), "means": np.array([[0.0], [10.0]]),
         "covariances": np.ones((2, 1, 1))}
    gauss = kelvra.merge_hierarchy(g, criterion="bhat")
    lines = gauss.summary().splitlines()
    assert lines[0] == "Merge hierarchy of 2 components (no observations)"
    # Gaussian parameters alone: no observations to count, no size
    assert lines[-4:-2] == ["Suggested k = 2, its clusters:", "cluster  components"]
    assert lines[-1].split() == ["1", "1"]
    assert kelvra.merge_hierarchy(np.ones((2, 1))).summary().splitlines()[-1] == \
        "No merges: a single component."


def _with_light_column(p, at, light):
    """p with a column put in at `at` whose share of each row is `light`,
    taken from the row's largest value, so that rows still sum to 1."""
    out = np.insert(p, at, 0.0, axis=1)
    rows = np.arange(p.shape[0])
    top = np.argmax(p, axis=1)
    top = np.where(top >= at, top + 1, top)
    out[:, at] = light
    out[rows, top] -= light
    return np.asfortranarray(out)


@pytest.mark.parametrize("at, light", [(0, 0.0), (3, "spread"), (6, "spread")])
@pytest.mark.parametrize("weight, score", [("cnst", "entr"), ("dich", "demp.mod"), ("prop", "coda")])
def test_components_below_one_observation_are_left_out_and_the_rest_merged_as_given(at, light, weight, score):
    base = np.random.default_rng(1).dirichlet(np.full(6, 0.5), 40)
    if light == "spread":
        # a mass just below 1 over every other row
        light = np.tile([0.05, 0.0], 20) * (1 - 1e-9)
    p = _with_light_column(base, at, light)
    assert np.flatnonzero(p.sum(axis=0) < 1).tolist() == [at]
    with pytest.warns(UserWarning, match=f"^Component {at} of `posterior` left out: its posterior mass"):
        h = kelvra.merge_hierarchy(p, weight, score, min_mass=1)
    kept = np.delete(p, at, axis=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = kelvra.merge_hierarchy(kept, weight, score, min_mass=0)
    assert np.array_equal(h.merges, want.merges) and same(h.posterior, kept)
    assert h.components == [str(j) for j in range(7) if j != at]
    assert h.left_out == [str(at)] and h.kept_columns.tolist() == [j for j in range(7) if j != at]
    assert np.array_equal(h.classify(6), np.argmax(kept, axis=1))
    for k in (1, 3, 6):
        assert np.array_equal(h.classify(k), want.classify(k))
        # every component's posterior, or the kept ones'
        assert np.array_equal(h.predict(posterior=p[::-1], k=k), h.classify(k)[::-1])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert same(h.predict_proba(posterior=kept, k=k), h.merged_posterior(k))
    assert repr(h).splitlines()[2] == f"Left out, a posterior mass below 1: component {at}"
    with pytest.raises(ValueError, match=r"one column per component \(6\) or one per component "
                       r"of the mixture \(7\), not 5"):
        h.predict(posterior=p[:, :5], k=2)


def test_min_mass_keeps_everything_at_0_and_some_component_must_reach_it():
    p = np.random.default_rng(1).dirichlet(np.full(6, 0.5), 40)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain = kelvra.merge_hierarchy(p, min_mass=1)
    assert plain.left_out == [] and plain.kept_columns is None
    assert np.array_equal(plain.merges, kelvra.merge_hierarchy(p, min_mass=0).merges)
    assert "Left out" not in repr(plain)
    empty = _with_light_column(p, 2, 0.0)
    assert kelvra.merge_hierarchy(empty, min_mass=0).n_components == 7
    # by default an array given keeps the columns its user chose
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        given = kelvra.merge_hierarchy(empty)
    assert given.n_components == 7 and given.left_out == []
    assert np.array_equal(given.merges, kelvra.merge_hierarchy(empty, min_mass=0).merges)
    for bad, error in [(-1, ValueError), (np.nan, ValueError), (np.inf, ValueError),
                       ("1", TypeError), ([1.0], TypeError), (True, TypeError)]:
        with pytest.raises(error, match=r"^`min_mass` must be a finite number of at least 0"):
            kelvra.merge_hierarchy(p, min_mass=bad)
    with pytest.raises(ValueError, match=r"^`posterior` must have a component whose posterior mass "
                       r"\(its column's sum\) is at least `min_mass` = 100; none of its 6 has"):
        kelvra.merge_hierarchy(p, min_mass=100)
    with pytest.warns(UserWarning, match="^Component 1 of"):
        one = kelvra.merge_hierarchy(np.array([[0.9, 0.1], [1.0, 0.0], [1.0, 0.0]]), min_mass=1)
    assert one.n_components == 1 and one.classify(1).tolist() == [0, 0, 0]
    # the values are checked before anything is left out
    bad = empty.copy()
    bad[3, 4] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match="row 3, column 4"):
            kelvra.merge_hierarchy(bad, min_mass=1)
    # a sparse posterior keeps its columns, by default and at 0 alone
    sparse = scipy.sparse.csr_array(empty)
    assert kelvra.merge_hierarchy(sparse).n_components == 7
    with pytest.raises(ValueError, match="^`min_mass` goes with a dense `posterior`"):
        kelvra.merge_hierarchy(sparse, min_mass=1)
    with pytest.raises(ValueError, match="^`min_mass` goes with a hierarchy of `weight` and `score`"):
        kelvra.merge_hierarchy({"weights": np.array([0.5, 0.5]), "means": np.zeros((2, 1)),
                                "covariances": np.ones((2, 1, 1))}, criterion="bhat", min_mass=0)
