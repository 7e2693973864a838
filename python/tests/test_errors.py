import warnings

import numpy as np
import pytest

import kelvra

P = np.array([[0.5, 0.25, 0.25], [0.1, 0.8, 0.1], [0.3, 0.3, 0.4], [0.0, 0.5, 0.5]])


def with_cells(*cells):
    """P with the cells (row, column, value) set."""
    p = P.copy()
    for row, col, value in cells:
        p[row, col] = value
    return p


WEIGHT_LIST = '"cnst", "prop", "dich"'
THREADS_RULE = "`threads` must be -1 or a whole number of at least 1"
SCORE_LIST = '"entr", "demp", "demp.mod", "coda", "coda.norm", "prop"'

CASES = [
    (dict(weight="cnt"), ValueError, f'`weight` must be one of {WEIGHT_LIST}, not "cnt".'),
    (dict(weight=1), TypeError, f"`weight` must be one of {WEIGHT_LIST}, not 1."),
    (dict(score="demp.m"), ValueError, f'`score` must be one of {SCORE_LIST}, not "demp.m".'),
    (dict(score=None), TypeError, f"`score` must be one of {SCORE_LIST}, not None."),
    (dict(merge="mean"), ValueError, '`merge` must be one of "sum", "product", not "mean".'),
    (dict(threads=0), ValueError, f"{THREADS_RULE}, not 0."),
    (dict(threads=1.5), ValueError, f"{THREADS_RULE}, not 1.5."),
    (dict(threads="2"), TypeError, f'{THREADS_RULE}, not "2".'),
    (dict(threads=True), TypeError, f"{THREADS_RULE}, not True."),
    (dict(progress="yes"), TypeError, '`progress` must be True, False or None, not "yes".'),
    (dict(posterior="p"), TypeError, "`posterior` must be a 2-D array of posterior probabilities"),
    (dict(posterior=[["a", "b"]]), TypeError, "`posterior` must hold real numbers, not values of dtype <U1."),
    (dict(posterior=P[:, 0]), ValueError, "`posterior` must be a 2-D array (N x K), not 1-D."),
    (dict(posterior=P[:0]), ValueError, "`posterior` must have at least one row (one per observation)."),
    (dict(posterior=P[:, :0]), ValueError, "`posterior` must have at least one column (one per component)."),
    (dict(posterior=with_cells((2, 1, np.nan))), ValueError,
     "`posterior` must not contain NaN; the first is in row 2, column 1."),
    # NaN comes first in column-major order, before an earlier row's Inf
    (dict(posterior=with_cells((0, 2, np.inf), (3, 1, np.nan))), ValueError,
     "`posterior` must not contain NaN; the first is in row 3, column 1."),
    (dict(posterior=with_cells((1, 2, np.inf))), ValueError,
     "`posterior` must hold probabilities, from 0 to 1; column 2 has Inf in row 1."),
    (dict(posterior=with_cells((3, 0, -0.1), (0, 1, 7))), ValueError,
     "`posterior` must hold probabilities, from 0 to 1; column 0 has -0.1 in row 3."),
    (dict(X=P), ValueError, "`X` is only taken with a fitted mixture"),
]


@pytest.mark.parametrize("args,error,message", CASES)
def test_errors_say_what_must_hold(args, error, message):
    args = dict(args)
    posterior = args.pop("posterior", P)
    with pytest.raises(error) as e:
        kelvra.merge_hierarchy(posterior, **args)
    assert str(e.value).startswith(message)
    if "merge" not in args:
        with pytest.raises(error) as e:
            kelvra.criterion_matrix(posterior, **args)
        assert str(e.value).startswith(message)


def test_rows_off_one_warn_and_rounding_passes():
    rng = np.random.default_rng(5)
    rounded = np.round(rng.dirichlet(np.ones(7), 300), 3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvra.merge_hierarchy(P * (1 + 1e-12))
        # rounded to 3 decimals, as files often hold posteriors
        kelvra.merge_hierarchy(rounded)
    off = P.copy()
    off[[1, 3]] *= 0.98
    with pytest.warns(UserWarning, match=r"^2 of the 4 rows of `posterior` do not sum to 1 "
                      r"\(row 1 sums to 0\.98\); they are used as given\.$"):
        kelvra.merge_hierarchy(off)


K_CASES = [(0, ValueError), (4, ValueError), (2.5, ValueError), (np.nan, ValueError),
           ("2", TypeError), (None, TypeError)]


@pytest.mark.parametrize("k,error", K_CASES)
def test_k_out_of_range_gives_the_range(k, error):
    h = kelvra.merge_hierarchy(P)
    # cut() and classify() take None for suggest_k(), as predict() does
    methods = (h.merged_posterior, h.level) if k is None else (h.cut, h.classify, h.merged_posterior, h.level)
    for method in methods:
        with pytest.raises(error, match=r"^`k` must be a whole number between 1 and 3, not "):
            method(k)
    with pytest.raises(ValueError, match="between 1 and 3, not 0"):
        h.predict(posterior=P, k=0)


def test_predict_arguments():
    h = kelvra.merge_hierarchy(P)
    with pytest.raises(ValueError, match="^Exactly one of `X_new` and `posterior` must be given, but neither is."):
        h.predict(k=2)
    with pytest.raises(ValueError, match="not both"):
        h.predict(P, posterior=P, k=2)
    with pytest.raises(ValueError, match="^`X_new` needs the fitted mixture"):
        h.predict(P, k=2)
    with pytest.raises(ValueError, match=r"^`posterior` must have one column per component \(3\), not 2."):
        h.predict(posterior=P[:, :2], k=2)
    with pytest.raises(ValueError, match="row 0, column 0"):
        h.predict(posterior=with_cells((0, 0, np.nan)), k=2)


def test_linkage_needs_two_components():
    with pytest.raises(ValueError, match="at least two components to form a tree; it has 1"):
        kelvra.merge_hierarchy(np.ones((2, 1))).to_linkage()


@pytest.mark.parametrize("weight", ["cnst", "prop", "dich"])
@pytest.mark.parametrize("score", ["entr", "demp", "demp.mod", "coda", "coda.norm", "prop"])
def test_every_pair_checks_alike(weight, score):
    # the pairs that read whole rows check inside the engine's first pass
    rng = np.random.default_rng(9)
    p = np.asfortranarray(rng.dirichlet(np.ones(5), 20000))
    cases = [(with_rows(p, (15000, 3, np.nan), (17000, 1, np.nan)),
              "must not contain NaN; the first is in row 17000, column 1."),
             (with_rows(p, (12000, 4, -np.inf), (19999, 2, 1.5)),
              "from 0 to 1; column 2 has 1.5 in row 19999.")]
    for bad, message in cases:
        with pytest.raises(ValueError, match=message.replace(".", r"\.")):
            kelvra.merge_hierarchy(bad, weight, score, threads=3)
    off = p.copy()
    off[[7, 9000]] *= 1.02
    with pytest.warns(UserWarning, match=r"^2 of the 20000 rows .* \(row 7 sums to 1\.02\)"):
        kelvra.merge_hierarchy(off, weight, score, threads=3)


def with_rows(p, *cells):
    q = p.copy(order="F")
    for row, col, value in cells:
        q[row, col] = value
    return q


def test_a_criterion_matrix_past_the_largest_table_is_refused_before_allocation():
    wide = np.full((1, 70000), 1 / 70000)
    with pytest.raises(ValueError) as e:
        kelvra.criterion_matrix(wide)
    assert str(e.value) == (
        "`posterior` has 70000 components; a criterion matrix of 70000 x 70000 would take "
        "39200000000 bytes (36.5 GiB): `posterior` must have at most 65535 components for a "
        "criterion matrix.")


def test_k_defaults_to_the_suggestion_or_says_it_must_be_given():
    p = np.random.default_rng(2).dirichlet(np.ones(6), 80)
    h = kelvra.merge_hierarchy(p)
    k = h.suggest_k()
    assert np.array_equal(h.cut(), h.cut(k)) and np.array_equal(h.classify(), h.classify(k))
    assert np.array_equal(h.predict(posterior=p), h.classify(k))
    # zeros under "coda": the first merge costs inf, so no k is suggested
    z = p.copy()
    z[:, 0] = 0.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        hz = kelvra.merge_hierarchy(z / z.sum(axis=1, keepdims=True), score="coda")
        assert hz.suggest_k() is None
        for call in (hz.cut, hz.classify, lambda: hz.predict(posterior=z),
                     lambda: hz.predict_proba(posterior=z)):
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == (
                "`k` must be given: suggest_k(), its default, suggests no number of clusters "
                "for this hierarchy (a merge criterion is not finite before three levels).")


def gaussian_fixture():
    from sklearn.datasets import make_blobs
    from sklearn.mixture import GaussianMixture

    X, _ = make_blobs(n_samples=200, centers=3, random_state=4)
    return GaussianMixture(4, random_state=0).fit(X), X


def test_a_whole_float_is_a_count_of_threads():
    from kelvra import MergedMixture

    fit, X = gaussian_fixture()
    for threads in (2.0, np.float64(2.0), np.float32(2.0)):
        assert np.array_equal(kelvra.merge_hierarchy(P, threads=threads).merges,
                              kelvra.merge_hierarchy(P, threads=2).merges)
        assert np.array_equal(kelvra.criterion_matrix(P, threads=threads),
                              kelvra.criterion_matrix(P, threads=2))
        assert np.array_equal(kelvra.log_posterior(fit, X, threads=threads),
                              kelvra.log_posterior(fit, X, threads=2))
    m = MergedMixture(fit, threads=2.0).fit(X)
    assert np.array_equal(m.labels_, MergedMixture(fit, threads=2).fit(X).labels_)
    assert np.array_equal(kelvra.merge_hierarchy(P, threads=-1.0).merges,
                          kelvra.merge_hierarchy(P, threads=-1).merges)


@pytest.mark.parametrize("threads, error, shown", [
    (0, ValueError, "0"), (1.5, ValueError, "1.5"), (-2, ValueError, "-2"),
    ("2", TypeError, '"2"'), (True, TypeError, "True"),
])
def test_log_posterior_checks_threads_as_merge_hierarchy_does(threads, error, shown):
    from sklearn.mixture import BayesianGaussianMixture

    fit, X = gaussian_fixture()
    bayes = BayesianGaussianMixture(n_components=3, random_state=0).fit(X)
    message = f"{THREADS_RULE}, not {shown}."
    for call in (lambda: kelvra.log_posterior(fit, X, threads=threads),
                 lambda: kelvra.log_posterior(bayes, X, threads=threads),
                 lambda: kelvra.merge_hierarchy(P, threads=threads)):
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == message


def test_a_float32_log_posterior_is_taken_at_float32s_rounding():
    fit, X = gaussian_fixture()
    p = fit.predict_proba(X)
    logs = kelvra.log_posterior(fit, X)
    single = logs.astype(np.float32)
    # its rounding puts rows off by more than float64's slack
    with pytest.raises(ValueError, match="^`log_posterior` must hold rows whose exps sum to 1"):
        kelvra.merge_hierarchy(p, "cnst", "coda", log_posterior=single.astype(np.float64))
    h = kelvra.merge_hierarchy(p, "cnst", "coda", log_posterior=single)
    exact = kelvra.merge_hierarchy(p, "cnst", "coda", log_posterior=logs)
    assert np.array_equal(h.merges[["first", "second"]], exact.merges[["first", "second"]])
    assert np.allclose(h.merges["criterion"], exact.merges["criterion"], rtol=1e-5)
    assert h.log_posterior.dtype == np.float64
    assert np.array_equal(h.log_posterior, single.astype(np.float64))
    assert kelvra.criterion_matrix(p, "cnst", "coda", log_posterior=single).shape == (4, 4)
    # past float32's rounding a row or a value is still refused, by its position
    shifted, positive, nudged = single.copy(), single.copy(), logs.copy()
    shifted[7] += np.float32(0.01)
    positive[150, 2] = 0.01
    nudged[0] -= 1e-6
    cases = [(shifted, "^`log_posterior` must hold rows whose exps sum to 1; the log of the sum "
                       "of row 7 is 0.01"),
             (positive, r"^`log_posterior` must hold logarithms of probabilities, at most 0; "
                        r"row 150, column 2 holds 0\.01"),
             # float64's slack is kept for float64
             (nudged, "of row 0 is -1e-06")]
    for bad, message in cases:
        with pytest.raises(ValueError, match=message):
            kelvra.merge_hierarchy(p, "cnst", "coda", log_posterior=bad)
