import os
import re
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np
import pytest

import kelvra
from helpers import same
from kelvra import _engine

BASE = np.asfortranarray(np.random.default_rng(8).dirichlet(np.ones(5), 400))


def misaligned(p):
    """p's values in Fortran order, one byte into a buffer: a view numpy
    itself marks as not aligned."""
    q = np.frombuffer(b"\0" + p.tobytes(order="F"), dtype=np.float64, offset=1)
    return q.reshape(p.shape, order="F")


# Every kind of input, as the caller hands it in and as float64 values.
INPUTS = {
    "fortran": lambda: BASE.copy(order="F"),
    "c_order": lambda: np.ascontiguousarray(BASE),
    "float32": lambda: BASE.astype(np.float32),
    "integer": lambda: (BASE == BASE.max(axis=1, keepdims=True)).astype(np.int32),
    "list": lambda: BASE.tolist(),
    "misaligned": lambda: misaligned(BASE),
    "big_endian": lambda: BASE.astype(">f8"),
}


def float64_of(x):
    return np.asfortranarray(np.asarray(x), dtype=np.float64)


def assert_same_hierarchy(h, want):
    assert np.array_equal(h.merges[["first", "second"]], want.merges[["first", "second"]])
    assert same(h.merges["criterion"], want.merges["criterion"])
    # a sparse posterior is kept sparse
    kept = h.posterior.toarray() if hasattr(h.posterior, "toarray") else h.posterior
    assert same(kept, want.posterior)


def assert_engine_ready(p):
    assert p.dtype == np.float64 and p.dtype.isnative
    assert p.flags.f_contiguous and p.flags.aligned


@pytest.mark.parametrize("copy", [True, False])
@pytest.mark.parametrize("kind", sorted(INPUTS))
def test_every_input_gives_the_hierarchy_of_its_values(kind, copy):
    x = INPUTS[kind]()
    want = kelvra.merge_hierarchy(float64_of(x))
    h = kelvra.merge_hierarchy(x, copy=copy)
    assert_same_hierarchy(h, want)
    assert_engine_ready(h.posterior)
    shared = isinstance(x, np.ndarray) and np.shares_memory(h.posterior, x)
    # only an aligned float64 array in Fortran order is ever shared
    assert shared == (not copy and kind == "fortran")


def test_a_data_frame_is_copied_and_names_the_components():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(BASE, columns=list("abcde"))
    h = kelvra.merge_hierarchy(frame)
    assert_same_hierarchy(h, kelvra.merge_hierarchy(BASE))
    assert h.components == list("abcde")
    assert not np.shares_memory(h.posterior, frame.to_numpy())


def _frame(dtype):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame(BASE, columns=list("vwxyz")).astype(dtype)


# Inputs numpy alone would take as dtype object or as their data without
# their mask; each holds BASE's values exactly.
EXACT = {
    "masked_none": lambda: np.ma.masked_array(BASE, mask=np.zeros(BASE.shape, bool)),
    "sparse_csr": lambda: __import__("scipy.sparse").sparse.csr_matrix(BASE),
    "nullable_Float64": lambda: _frame("Float64"),
    "generator": lambda: (row for row in BASE),
}


@pytest.mark.parametrize("kind", sorted(EXACT))
def test_inputs_converted_where_exact(kind):
    h = kelvra.merge_hierarchy(EXACT[kind]())
    assert_same_hierarchy(h, kelvra.merge_hierarchy(BASE))
    names = list("vwxyz") if kind.startswith("nullable") else list("01234")
    assert h.components == names


def _estimators():
    from sklearn.cluster import KMeans
    from sklearn.mixture import GaussianMixture
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    pipe = make_pipeline(StandardScaler(), GaussianMixture(2))
    return GaussianMixture, KMeans(2), pipe


def test_inputs_refused_by_what_they_are():
    masked = np.ma.masked_array(BASE, mask=BASE > 0.6)
    gm, kmeans, pipe = _estimators()
    strings = _frame("string")
    cases = [
        (masked, "`posterior` must have no masked values; a masked array with "
                 f"{int((BASE > 0.6).sum())} masked values was passed"),
        (strings, "`posterior` must hold real numbers; a DataFrame of dtype string was passed."),
        (gm, "`posterior` must be a fitted mixture or a posterior matrix, not the class "
             "GaussianMixture itself; fit an instance first"),
        (kmeans, "`posterior` must be a fitted mixture (a scikit-learn GaussianMixture or "
                 "BayesianGaussianMixture) or a posterior matrix, not a KMeans, which has no "
                 "posterior probabilities"),
        (pipe, "`posterior` must be a fitted mixture (a scikit-learn GaussianMixture or "
               "BayesianGaussianMixture) or a posterior matrix, not a Pipeline; give its fitted "
               "mixture and the data it sees: (posterior=pipe[-1], X=pipe[:-1].transform(X))."),
    ]
    for i, (x, message) in enumerate(cases):
        # an estimator with X too: never "is a posterior matrix"
        for X in (None, BASE) if i >= 2 else (None,):
            with pytest.raises(TypeError) as e:
                kelvra.merge_hierarchy(x, X=X)
            assert str(e.value).startswith(message), str(e.value)
    missing = _frame("Float64")
    missing.iloc[3, 2] = None
    with pytest.raises(ValueError, match="must not contain NaN; the first is in row 3, column 2"):
        kelvra.merge_hierarchy(missing)


def test_a_copy_keeps_the_hierarchy_from_the_callers_later_changes():
    p = BASE.copy(order="F")
    h = kelvra.merge_hierarchy(p)
    labels, merged = h.classify(3), h.merged_posterior(2)
    p[:] = p[:, ::-1]
    assert np.array_equal(h.classify(3), labels)
    assert same(h.merged_posterior(2), merged)
    with pytest.raises(ValueError, match="read-only"):
        h.posterior[0, 0] = 0.5
    # shared on request, as documented: the caller's change is the hierarchy's
    shared = kelvra.merge_hierarchy(p, copy=False)
    assert shared.posterior is p
    labels = shared.classify(3)
    p[:] = p[:, ::-1]
    assert not np.array_equal(shared.classify(3), labels)


@pytest.mark.parametrize("copy", [True, False])
@pytest.mark.parametrize("kind", ["fortran", "c_order", "float32", "misaligned", "big_endian"])
def test_an_input_array_is_converted_in_one_pass_at_most(kind, copy):
    x = INPUTS[kind]()
    tracemalloc.start()
    try:
        kelvra.merge_hierarchy(x, copy=copy)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # the engine's own memory is not numpy's and is not counted
    passes = 0 if kind == "fortran" and not copy else 1
    assert passes * BASE.nbytes <= peak < (passes + 0.2) * BASE.nbytes


@pytest.mark.parametrize("kind", ["fortran", "misaligned", "big_endian"])
def test_the_binding_hands_the_engine_aligned_native_storage(kind):
    x = INPUTS[kind]()
    tracemalloc.start()
    try:
        found = _engine.check(x, 1)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert found == _engine.check(BASE, 1)
    # a copy for the two the engine cannot read as they are, none otherwise
    assert (peak >= BASE.nbytes) == (kind != "fortran")


def test_copy_must_be_a_flag():
    with pytest.raises(TypeError, match=r'^`copy` must be True or False, not "no"\.$'):
        kelvra.merge_hierarchy(BASE, copy="no")


# Under a memory checker a failed operator new ends the process.
UNDER_MEMORY_CHECKER = any(s in os.environ.get("LD_PRELOAD", "") for s in ("libasan", "vgpreload"))

# A child whose address space is capped just above what it has mapped, with a
# 100000-component posterior (a table of 74.5 GiB) and 2^24 rows (each per-row
# array of 128 MB).
OUT_OF_MEMORY_CHILD = textwrap.dedent("""
    import resource, warnings
    import numpy as np
    import kelvra
    warnings.simplefilter("ignore")
    wide = np.full((1, 100000), 1e-5)
    tall = np.full((2 ** 24, 3), 1 / 3, order="F")
    with open("/proc/self/status") as status:
        mapped = next(int(l.split()[1]) for l in status if l.startswith("VmSize")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 64 * 2 ** 20, resource.RLIM_INFINITY))
    for p, methods in [(wide, ("cnst", "entr")), (tall, ("cnst", "entr", "sum")),
                       (tall, ("dich", "demp", "product"))]:
        try:
            kelvra.merge_hierarchy(p, *methods, threads=1, copy=False)
            print("no error")
        except MemoryError as e:
            print(e)
    print(kelvra._engine.live_workspaces())
""")


@pytest.mark.skipif(UNDER_MEMORY_CHECKER, reason="a failed operator new aborts under a memory checker")
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
def test_memory_errors_name_what_did_not_fit():
    run = subprocess.run([sys.executable, "-P", "-c", OUT_OF_MEMORY_CHILD], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    column = ("not enough memory to compare 3 components: a column of 16777216 rows (0.1 GiB) "
              "could not be allocated")
    assert run.stdout.splitlines() == [
        "not enough memory to compare 100000 components: their 100000 x 100000 table of "
        "criteria alone takes 74.5 GiB",
        column,
        column,
        "0",
    ]


def test_a_mappings_posterior_is_the_hierarchys_checked_as_any_posterior():
    mixture = pytest.importorskip("sklearn.mixture")
    from helpers import full_covariances

    rng = np.random.default_rng(4)
    X = np.vstack([rng.normal(0, 1, (60, 2)), rng.normal(5, 1, (60, 2)),
                   rng.normal((0, 6), 1, (60, 2))])
    fit = mixture.GaussianMixture(5, random_state=0).fit(X)
    z = fit.predict_proba(X)
    mapping = {"weights": fit.weights_, "means": fit.means_,
               "covariances": full_covariances(fit), "posterior": z}
    for criterion in ("ridge.ratio", "demp"):
        of_fit = kelvra.merge_hierarchy(fit, criterion=criterion, X=X)
        h = kelvra.merge_hierarchy(mapping, criterion=criterion)
        assert same(h.posterior, z)
        assert np.array_equal(h.merges, of_fit.merges)
        # what reads the posterior takes it: classify() and the dip rule
        assert np.array_equal(h.classify(3), of_fit.classify(3))
        if criterion == "ridge.ratio":
            assert h.suggest_k(rule="dip", data=X) == of_fit.suggest_k(rule="dip", data=X)

    bad = z.copy()
    bad[4, 1] = np.nan
    cases = [
        (bad, 'must not contain NaN; the first is in row 4, column 1.'),
        (z[:, :3], "must have one column per component (5), not 3."),
        (np.where(z > 0.5, 2.0, z), "must hold probabilities, from 0 to 1; column"),
    ]
    for given, text in cases:
        for criterion in ("demp", "bhat"):
            with pytest.raises(ValueError, match=re.escape('`posterior["posterior"]` ' + text)):
                kelvra.merge_hierarchy(dict(mapping, posterior=given), criterion=criterion)
        with pytest.raises(ValueError, match=re.escape('`posterior["posterior"]` ' + text)):
            kelvra.criterion_matrix(dict(mapping, posterior=given), criterion="demp")
