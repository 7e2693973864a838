"""The elbow rule on the merged axis: the observations each merge joins, and
the two-segment fit against their cumulative count."""

import numpy as np
import pytest

import kelvra


def plain_joined(h):
    """Merge s counts the observations classified at the level before it
    into one of its two clusters."""
    m = h.merges
    return np.array([np.isin(h.classify(int(m["clusters"][s])),
                             [m["first"][s], m["second"][s]]).sum()
                     for s in range(len(m))])


def plain_elbow(criterion, at):
    """The break of the least residual sum of squares of the two-segment
    line against `at` (the levels k = 1..K), the first within 1e-10 of the
    total's spread of it."""
    total = np.append(np.cumsum(criterion)[::-1], 0.0)
    rss = []
    for k0 in range(2, len(total)):
        d = at - at[k0 - 1]
        design = np.column_stack([np.ones_like(d), np.minimum(d, 0), np.maximum(d, 0)])
        fit, *_ = np.linalg.lstsq(design, total, rcond=None)
        rss.append(((total - design @ fit) ** 2).sum())
    rss = np.array(rss)
    scale = ((total - total.mean()) ** 2).sum()
    return int(np.flatnonzero(rss <= rss.min() + 1e-10 * scale)[0]) + 2


def groups(n, sizes, seed):
    """Pairs of overlapping components, one pair per group of `sizes`."""
    rng = np.random.default_rng(seed)
    rows = []
    for g, size in enumerate(sizes):
        for _ in range(size):
            row = np.full(2 * len(sizes), 0.02 / (2 * len(sizes)))
            share = rng.uniform(0.3, 0.7)
            row[2 * g] += 0.98 * share
            row[2 * g + 1] += 0.98 * (1 - share)
            rows.append(row)
    return np.array(rows)


FIXTURES = {
    "even": groups(4, [50, 50, 50, 50], 1),
    "uneven": groups(4, [200, 10, 10, 80], 2),
    "random": np.random.default_rng(3).dirichlet(np.full(6, 0.3), 60),
}


@pytest.mark.parametrize("name", FIXTURES)
@pytest.mark.parametrize("methods", [("cnst", "entr"), ("cnst", "demp"), ("prop", "demp.mod")])
def test_the_merged_axis_is_the_plain_elbow(name, methods):
    h = kelvra.merge_hierarchy(FIXTURES[name], *methods)
    joined = h.joined_counts()
    assert joined.tolist() == plain_joined(h).tolist()
    at = np.append(np.cumsum(joined)[::-1], 0).astype(float)
    assert h.suggest_k(axis="merged") == plain_elbow(h.merges["criterion"], at)
    assert h.suggest_k(axis="clusters") == h.suggest_k()
    assert h.suggest_k() == plain_elbow(h.merges["criterion"], np.arange(1.0, h.n_components + 1))


def test_the_axis_reaches_the_default_k_and_is_checked():
    h = kelvra.merge_hierarchy(FIXTURES["random"], "prop", "demp.mod")
    k = h.suggest_k(axis="merged")
    assert k != h.suggest_k()  # the axes differ here, so the default k shows which was taken
    p = FIXTURES["random"][::-1]
    assert np.array_equal(h.predict(posterior=p, axis="merged"), h.predict(posterior=p, k=k))
    assert np.array_equal(h.predict_proba(posterior=p, axis="merged"),
                          h.predict_proba(posterior=p, k=k))
    with pytest.raises(ValueError, match='`axis` must be one of "clusters", "merged", not "steps"'):
        h.suggest_k(axis="steps")
    with pytest.raises(ValueError, match="is for the elbow rule"):
        h.suggest_k(rule="cutoff", cutoff=0.1, axis="merged")
    g = kelvra.merge_hierarchy({"weights": [0.5, 0.3, 0.2], "means": [[0.0], [1.0], [6.0]],
                                "covariances": [[[1.0]], [[1.0]], [[1.0]]]}, criterion="bhat")
    with pytest.raises(ValueError, match="counts observations: the hierarchy must keep"):
        g.suggest_k(rule="elbow", axis="merged")
