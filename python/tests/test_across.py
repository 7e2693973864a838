"""The Python and R packages on the same matrices: every double identical,
every position and label the same (R's less one), the same text."""

import os
import re
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import kelvra
from conftest import FIXTURES
from kelvra.bootstrap import drawn_samples, lean_samples
from helpers import full_covariances

HERE = os.path.dirname(os.path.abspath(__file__))
WEIGHTS = ("cnst", "prop", "dich")
SCORES = ("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")


def _fixtures():
    out = {name: make() for name, make in FIXTURES.items()}
    # rounded to 3 decimals as CSV files hold them: many ties
    out["rounded"] = np.round(FIXTURES["random"](), 3)
    rng = np.random.default_rng(11)
    big = rng.dirichlet(np.full(9, 0.4), 2000)
    big[big < 0.05] = 0.0
    out["larger"] = big / big.sum(axis=1, keepdims=True)
    # a component just short of one observation's mass, which both leave out
    light = rng.dirichlet(np.full(6, 0.5), 40)
    share = np.tile([0.045, 0.0], 20)
    light[np.arange(40), np.argmax(light, axis=1)] -= share
    out["light_column"] = np.insert(light, 2, share, axis=1)
    return {name: np.asfortranarray(p) for name, p in out.items()}


def _mixtures():
    """{name: (fit, X)}: scikit-learn fits of every covariance type in 1, 2
    and 5 dimensions, and a Bayesian one; {} without scikit-learn."""
    try:
        from sklearn.datasets import make_blobs
        from sklearn.mixture import BayesianGaussianMixture, GaussianMixture
    except ImportError:
        return {}
    out = {}
    for d, k in ((1, 4), (2, 5), (5, 6)):
        X, _ = make_blobs(300, n_features=d, centers=3, cluster_std=[1.0, 2.0, 0.6],
                          random_state=d)
        for kind in ("full", "tied", "diag", "spherical"):
            fit = GaussianMixture(k, covariance_type=kind, random_state=0).fit(X)
            out[f"gauss_{kind}_{d}"] = (fit, X)
    fit = BayesianGaussianMixture(n_components=5, random_state=0, max_iter=300).fit(X)
    out["gauss_bayes_5"] = (fit, X)
    return out


def _write_mixture(d, name, fit, X):
    """The mixture as R lays it out: pro, mean (d x k), sigma (d x d x k),
    column-major, every covariance full, and its posterior of X."""
    cov = full_covariances(fit)
    parts = {"pro": fit.weights_, "mean": fit.means_.T, "sigma": cov.transpose(1, 2, 0),
             "z": fit.predict_proba(X), "x": X}
    for part, a in parts.items():
        np.asarray(a, dtype="<f8").ravel(order="F").tofile(str(d / f"{name}.{part}.bin"))
    (d / f"{name}.gdim").write_text(f"{cov.shape[0]} {cov.shape[1]} {X.shape[0]}\n")


def _cohort():
    """{sample: Gaussian parameters}: three samples of two populations
    shifted from sample to sample, with shapes of their own, one sample
    holding a population twice; and the new observations a template labels."""
    rng = np.random.default_rng(5)
    centres = {"p": [0.0, 0.0], "q": [6.0, 2.0], "r": [1.0, 7.0]}
    holds = {"s1": "pqr", "s2": "pq", "s3": "qrr"}
    out = {}
    for s, pops in holds.items():
        shift = rng.normal(scale=0.4, size=2)
        means = np.array([centres[c] for c in pops]) + shift + rng.normal(scale=0.2, size=(len(pops), 2))
        a = rng.normal(size=(len(pops), 2, 2))
        cov = a @ a.transpose(0, 2, 1) * 0.3 + np.eye(2) * 0.5
        w = rng.dirichlet(np.full(len(pops), 3.0))
        out[s] = {"weights": w, "means": means, "covariances": cov}
    new = rng.normal(size=(12, 2)) * 2 + np.array([3.0, 3.0])
    return out, new


COHORT_WEIGHTS = {"equal": "equal", "numbers": [3.0, 1.0, 2.0]}
# the draws of the replicates both packages build from the cohort, as R
# numbers the samples; across.R holds the same
COHORT_DRAWS = ((1, 1, 3), (3, 2, 3), (2, 2, 2), (3, 2, 1))


def _write_cohort(d):
    """The cohort as R reads it: cohort.samples names each sample with its k
    and d, and each sample's pro, mean and sigma are laid out as R's."""
    cohort, new = _cohort()
    lines = []
    for s, g in cohort.items():
        k, dim = g["means"].shape
        lines.append(f"{s} {k} {dim}")
        parts = {"pro": g["weights"], "mean": g["means"].T,
                 "sigma": g["covariances"].transpose(1, 2, 0)}
        for part, a in parts.items():
            np.asarray(a, dtype="<f8").ravel(order="F").tofile(str(d / f"cohort.{s}.{part}.bin"))
    (d / "cohort.samples").write_text("\n".join(lines) + "\n")
    np.asarray(new, dtype="<f8").ravel(order="F").tofile(str(d / "cohort.new.bin"))


def _read(path):
    """{key: [values]} and {key: text of a print}."""
    values, prints = {}, {}
    with open(path) as f:
        lines = iter(f.read().split("\n"))
        for line in lines:
            if line.startswith("print "):
                text = []
                for t in lines:
                    if t == "end print":
                        break
                    text.append(t)
                prints[line[6:]] = "\n".join(text)
            elif line.startswith("error "):
                parts = line.split(" ", 5)
                values[("error",) + tuple(parts[1:5])] = parts[5]
            elif line:
                parts = line.split(" ")
                if parts[0] == "replace":
                    values[tuple(parts[:2])] = parts[2:]
                elif parts[0] in ("refuse", "sparsify", "sparsify_bound"):
                    values[tuple(parts[:3])] = parts[3:]
                elif parts[0] == "boot":
                    at = 4 if parts[2] == "failure" else 3
                    values[tuple(parts[:at])] = parts[at:]
                elif parts[0] in ("matrix", "wmatrix", "gauss", "cohort"):
                    values[tuple(parts[:4])] = parts[4:]
                elif parts[0] in ("cut", "classify", "merged", "predict"):
                    values[tuple(parts[:6])] = parts[6:]
                else:
                    values[tuple(parts[:5])] = parts[5:]
    return values, prints


def _double(text):
    if text == "NA":
        return np.nan
    if text in ("NaN", "-NaN"):
        return np.nan
    if text in ("Inf", "-Inf"):
        return float(text.replace("Inf", "inf"))
    return float.fromhex(text)


def _hex(values):
    return [v.hex() if np.isfinite(v) else repr(v) for v in np.asarray(values, dtype=float).ravel(order="F")]


def _same_doubles(got, r_text):
    want = [_double(t) for t in r_text]
    got = np.asarray(got, dtype=np.float64).ravel(order="F")
    assert len(got) == len(want)
    for g, w in zip(got.tolist(), want):
        if np.isnan(w):
            assert np.isnan(g)
        else:
            assert g.hex() == w.hex()


@pytest.fixture(scope="module")
def mixtures():
    return _mixtures()


@pytest.fixture(scope="module")
def r_results(tmp_path_factory, mixtures):
    if shutil.which("Rscript") is None:
        pytest.skip("no R here")
    d = tmp_path_factory.mktemp("across")
    fixtures = _fixtures()
    for name, p in fixtures.items():
        p.ravel(order="F").astype("<f8").tofile(str(d / f"{name}.bin"))
        (d / f"{name}.dim").write_text(f"{p.shape[0]} {p.shape[1]}\n")
    for name, (fit, X) in mixtures.items():
        _write_mixture(d, name, fit, X)
    _write_cohort(d)
    run = subprocess.run(["Rscript", os.path.join(HERE, "across.R"), str(d)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    values, prints = _read(str(d / "r.txt"))
    return fixtures, values, prints


def test_both_packages_give_the_same_bits(r_results):
    fixtures, r, prints = r_results
    compared = 0
    for name, p in fixtures.items():
        # a posterior given keeps every column unless asked
        mass = 1 if name == "light_column" else None
        for w in WEIGHTS:
            for s in SCORES:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    _same_doubles(kelvra.criterion_matrix(p, w, s, threads=3), r[("matrix", name, w, s)])
                for m in ("sum", "product"):
                    key = (name, w, s, m)
                    if ("error",) + key in r:
                        with pytest.raises(ValueError) as e, warnings.catch_warnings():
                            warnings.simplefilter("ignore")
                            kelvra.merge_hierarchy(p, w, s, m, threads=3, min_mass=mass)
                        # each names its own package's replace_zeros()
                        assert str(e.value).replace("kelvra.replace_zeros", "replace_zeros") == \
                            r[("error",) + key]
                        continue
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        h = kelvra.merge_hierarchy(p, w, s, m, threads=3, min_mass=mass)
                        k_suggested = h.suggest_k()
                        k_merged = h.suggest_k(axis="merged")
                    kept = [] if h.kept_columns is None else h.kept_columns.tolist()
                    assert kept == [int(v) for v in r[("kept",) + key]]
                    assert h.merges["first"].tolist() == [int(v) for v in r[("first",) + key]]
                    assert h.merges["second"].tolist() == [int(v) for v in r[("second",) + key]]
                    _same_doubles(h.merges["criterion"], r[("criterion",) + key])
                    _same_tree(h, r, key)
                    want_k = r[("suggest",) + key][0]
                    assert k_suggested == (None if want_k == "NA" else int(want_k))
                    want_k = r[("suggest_merged",) + key][0]
                    assert k_merged == (None if want_k == "NA" else int(want_k))
                    assert repr(h) == prints[" ".join(key)]
                    assert h.summary() == _numbered_from_0(prints["summary " + " ".join(key)])
                    compared += 1
                    if ("cut",) + key + ("1",) not in r:
                        continue
                    new = p[::-1]
                    for k in range(1, h.n_components + 1):
                        ks = (str(k),)
                        assert h.cut(k).tolist() == [int(v) for v in r[("cut",) + key + ks]]
                        assert h.classify(k).tolist() == [int(v) for v in r[("classify",) + key + ks]]
                        _same_doubles(h.merged_posterior(k), r[("merged",) + key + ks])
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore")
                            predicted = h.predict(posterior=new, k=k)
                        assert predicted.tolist() == [
                            int(v) for v in r[("predict",) + key + ks]]
    assert compared > 100
    assert any(key[0] == "error" for key in r)
    # both leave out the light column, and only there
    assert r[("kept", "light_column", "cnst", "entr", "sum")] == ["0", "1", "3", "4", "5", "6"]


def test_both_packages_refuse_the_same_arguments_of_the_rules(r_results):
    fixtures, r, _ = r_results
    h = kelvra.merge_hierarchy(fixtures["random"])
    x = np.zeros((fixtures["random"].shape[0], 2))
    args = {"none": {}, "data": {"data": x}, "M": {"M": 10}, "merged": {"axis": "merged"}}
    for rule in ("elbow", "cutoff"):
        for name, given in args.items():
            extra = {"cutoff": 0.02} if rule == "cutoff" else {}
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    h.suggest_k(rule, **extra, **given)
                refused = "0"
            except ValueError:
                refused = "1"
            assert [refused] == r[("refuse", rule, name)], (rule, name)
    # the elbow and cutoff rules take neither data nor M, in either door
    assert all(r[("refuse", rule, a)] == ["1"] for rule in ("elbow", "cutoff") for a in ("data", "M"))


def test_both_packages_weigh_observations_alike(r_results):
    fixtures, r, _ = r_results
    for name, p in fixtures.items():
        # the same weights as across.R's, zeros among them
        u = (np.arange(p.shape[0]) % 5) * 0.75
        for w in WEIGHTS:
            for s in SCORES:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    _same_doubles(kelvra.criterion_matrix(p, w, s, threads=3, weights=u),
                                  r[("wmatrix", name, w, s)])
                for m in ("sum", "product"):
                    key = (name, w, s, m)
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        if ("werror",) + key in r:
                            with pytest.raises(ValueError):
                                kelvra.merge_hierarchy(p, w, s, m, threads=3, weights=u)
                            continue
                        h = kelvra.merge_hierarchy(p, w, s, m, threads=3, weights=u)
                    assert h.merges["first"].tolist() == [int(v) for v in r[("wfirst",) + key]]
                    assert h.merges["second"].tolist() == [int(v) for v in r[("wsecond",) + key]]
                    _same_doubles(h.merges["criterion"], r[("wcriterion",) + key])


def test_both_packages_read_sparse_posteriors_alike(r_results):
    fixtures, r, _ = r_results
    if ("sparse", "sparse_zeros", "cnst", "entr", "matrix") not in r:
        pytest.skip("R has no Matrix package")
    sparse = pytest.importorskip("scipy.sparse")
    # 64-bit indices, as for more rows than 32 bits count
    p = sparse.csr_matrix(fixtures["sparse_zeros"])
    p.indices, p.indptr = p.indices.astype(np.int64), p.indptr.astype(np.int64)
    for w in WEIGHTS:
        for s in SCORES:
            key = ("sparse", "sparse_zeros", w, s)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                _same_doubles(kelvra.criterion_matrix(p, w, s, progress=False), r[key + ("matrix",)])
            for m in ("sum", "product"):
                if key + (m + ".error",) in r:
                    with pytest.raises(ValueError) as e, warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        kelvra.merge_hierarchy(p, w, s, m, progress=False)
                    assert str(e.value).replace("kelvra.replace_zeros", "replace_zeros") == \
                        " ".join(r[key + (m + ".error",)])
                    continue
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    h = kelvra.merge_hierarchy(p, w, s, m, progress=False)
                assert h.merges["first"].tolist() == [int(v) for v in r[key + (m + ".first",)]]
                assert h.merges["second"].tolist() == [int(v) for v in r[key + (m + ".second",)]]
                _same_doubles(h.merges["criterion"], r[key + (m + ".criterion",)])


def test_both_packages_replace_zeros_alike(r_results):
    fixtures, r, _ = r_results
    for name, p in fixtures.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _same_doubles(kelvra.replace_zeros(p), r[("replace", name)])


def test_both_packages_sparsify_alike(r_results):
    fixtures, r, _ = r_results
    for name, p in fixtures.items():
        for below in (0, 0.05):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                s, b = kelvra.sparsify(p, below=below, return_bound=True)
            _same_doubles(s.toarray(), r[("sparsify", name, str(below))])
            table = [b["criteria"][w][sc] for sc in ("prop", "entr", "demp", "demp.mod", "coda",
                                                     "coda.norm") for w in WEIGHTS]
            _same_doubles([b["removed"], *b["column_removed"], *table],
                          r[("sparsify_bound", name, str(below))])


def test_both_packages_merge_gaussians_alike(r_results, mixtures):
    _, r, prints = r_results
    if not mixtures:
        pytest.skip("no scikit-learn here")
    for name, (fit, X) in mixtures.items():
        for c in ("bhat", "ridge.ratio", "ridge.uni", "demp"):
            key = (name, c)
            _same_doubles(kelvra.criterion_matrix(fit, criterion=c, X=X),
                          r[("gauss", "matrix") + key])
            h = kelvra.merge_hierarchy(fit, criterion=c, X=X)
            assert h.merges["first"].tolist() == [int(v) for v in r[("gauss", "first") + key]]
            assert h.merges["second"].tolist() == [int(v) for v in r[("gauss", "second") + key]]
            _same_doubles(h.merges["criterion"], r[("gauss", "criterion") + key])
            _same_tree(h, r, key, ("gauss",))
            assert h.suggest_k() == int(r[("gauss", "suggest") + key][0])
            # a mapping's "posterior" is the hierarchy's, as a list's z is
            given = kelvra.merge_hierarchy(_as_mapping(fit, X), criterion=c)
            k = min(3, fit.n_components)
            assert given.classify(k).tolist() == [int(v) for v in r[("gauss", "classify") + key]]
            assert repr(h) == prints[" ".join(("gauss",) + key)]
            assert h.summary(digits=6) == _numbered_from_0(
                prints[" ".join(("summary", "gauss") + key)])
            _same_data_rule(fit, X, name, c, r)
        _same_dip_test(fit, X, name, r)
        # the log posterior from the parameters: the core's in both
        if not hasattr(fit, "weight_concentration_"):
            _same_doubles(kelvra.log_posterior(fit, X), r[("gauss", "logs", name, "posterior")])
        _same_named_logs(fit, X, name, r)


def test_both_packages_merge_a_cohort_of_samples_alike(r_results):
    _, r, _ = r_results
    cohort, new = _cohort()
    for crit in ("bhat", "ridge.ratio", "ridge.uni"):
        for wname, w in COHORT_WEIGHTS.items():
            key = (crit, wname)
            h = kelvra.merge_samples(cohort, crit, sample_weights=w)
            assert h.merges["first"].tolist() == [int(v) for v in r[("cohort", "first") + key]]
            assert h.merges["second"].tolist() == [int(v) for v in r[("cohort", "second") + key]]
            _same_doubles(h.merges["criterion"], r[("cohort", "criterion") + key])
            _same_doubles(h.leaves["weight"], r[("cohort", "weight") + key])
            assert h.suggest_k() == int(r[("cohort", "suggest") + key][0])
            # at the suggested k, every door's default
            k = None
            assert kelvra.leaf_clusters(h, k)["cluster"].tolist() == \
                [int(v) for v in r[("cohort", "cluster") + key]]
            t = kelvra.shared_template(h, k)
            _same_doubles(t.weights, r[("cohort", "tpro") + key])
            _same_doubles(t.means.T, r[("cohort", "tmean") + key])
            _same_doubles(t.covariances.transpose(1, 2, 0), r[("cohort", "tsigma") + key])
            assert t.predict(new).tolist() == [int(v) for v in r[("cohort", "predict") + key]]
            wide = kelvra.cluster_abundance(h, k, layout="wide")
            want = np.array([_double(v) for v in r[("cohort", "proportion") + key]])
            assert np.allclose(wide["proportion"].ravel(order="F"), want, rtol=1e-15, atol=0)
            # a replicate of the same draws (R's numbered from 1)
            lean = lean_samples(h)
            suggest = {"rule": None, "cutoff": None, "axis": "clusters"}
            for j, draws in enumerate(COHORT_DRAWS, start=1):
                formed, _, k = drawn_samples(lean, np.array(draws) - 1, suggest)
                assert formed.tolist() == [int(v) for v in
                                           r[("drawn", "formed") + key + (str(j),)]]
                assert k == int(r[("drawn", "k") + key + (str(j),)][0])


def test_both_packages_give_a_hard_clustering_the_same_components(r_results, mixtures):
    _, r, _ = r_results
    if not mixtures:
        pytest.skip("no scikit-learn here")
    for name, (fit, X) in mixtures.items():
        labels = np.argmax(fit.predict_proba(X), axis=1)
        labels[0] = fit.n_components
        g = kelvra.gaussian_components(X, labels)
        got = {"pro": g["weights"], "mean": g["means"].T,
               "sigma": g["covariances"].transpose(1, 2, 0), "ridge": g["ridge"],
               "ridge_scale": g["ridge_scale"]}
        assert g["names"] == r[("gauss", "hard", name, "names")]
        assert g["ridge"][-1] > 0
        for part, values in got.items():
            _same_doubles(values, r[("gauss", "hard", name, part)])
        h = kelvra.merge_hierarchy(g, criterion="bhat")
        assert h.merges["first"].tolist() == [int(v) for v in r[("gauss", "hard", name, "first")]]
        assert h.merges["second"].tolist() == [int(v) for v in r[("gauss", "hard", name, "second")]]
        _same_doubles(h.merges["criterion"], r[("gauss", "hard", name, "criterion")])


def _numbered_from_0(text):
    """R's summary text with its clusters numbered from 0, as Python numbers
    them: the numbers of the table after "its clusters:", each in its place."""
    lines = text.split("\n")
    at = next((i for i, line in enumerate(lines) if line.endswith(", its clusters:")), None)
    if at is None:
        return text
    for i in range(at + 2, len(lines)):
        number = lines[i][:len("cluster")]
        lines[i] = str(int(number) - 1).rjust(len(number)) + lines[i][len(number):]
    return "\n".join(lines)


def _bootstrap_from(h, r, name):
    """A Bootstrap of h holding the fields R's bootstrap of the same name
    found, its failures numbered from 0."""
    from kelvra.bootstrap import Bootstrap, formed_clusters
    from kelvra._print import cluster_name

    f, w, s, axis, B, built, failed = r[("boot", name, "setup")]
    b = Bootstrap.__new__(Bootstrap)
    b.hierarchy, b.refit = h, False
    b.suggest = {"rule": None, "cutoff": None, "axis": axis}
    b.n_resamples, b.built, b.failed = int(B), int(built), int(failed)
    b.failures = [(int(r[("boot", name, "failure", str(j))][0]),
                   " ".join(r[("boot", name, "failure", str(j))][1:]))
                  for j in range(1, b.failed + 1)]
    b.forms = [cluster_name(h, c) for c in formed_clusters(h)]
    b.support = np.array([_double(t) for t in r[("boot", name, "support")]])
    b.agreement = np.array([_double(t) for t in r[("boot", name, "agreement")]])
    k = np.array([int(t) for t in r[("boot", name, "k")]], dtype=np.int64)
    values, counts = np.unique(k, return_counts=True)
    order = np.argsort(values == -1, kind="stable")
    b.k_shares = [(int(values[j]), int(counts[j]), 100.0 * counts[j] / k.size) for j in order]
    return b


def test_both_packages_print_a_bootstrap_alike(r_results):
    fixtures, r, prints = r_results
    for name in ("plain", "failed"):
        f, w, s = r[("boot", name, "setup")][:3]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            b = _bootstrap_from(kelvra.merge_hierarchy(fixtures[f], w, s), r, name)
        keys = [k for k in prints if k.startswith(f"boot {name} ")]
        assert len(keys) >= 2
        for key in keys:
            want = prints[key]
            for i, _ in b.failures[:1]:
                # the first failure by this package's number
                want = want.replace(f"(replicate {i + 1})", f"(replicate {i})")
            assert b.summary(digits=int(key.split()[-1])) == want, key
    assert "first failure (replicate 3): no pair: 3 clusters" in repr(b)


def _as_mapping(fit, X):
    return {"weights": fit.weights_, "means": fit.means_, "covariances": full_covariances(fit),
            "posterior": fit.predict_proba(X)}


def _same_named_logs(fit, X, name, r):
    """A log posterior given as a data frame in another column order: matched
    by name to a data frame posterior, as R matches a named matrix."""
    try:
        import pandas as pd
    except ImportError:
        return
    names = [str(j) for j in range(fit.n_components)]
    logs = kelvra.log_posterior(_as_mapping(fit, X), X)
    h = kelvra.merge_hierarchy(pd.DataFrame(fit.predict_proba(X), columns=names), "prop", "coda",
                               log_posterior=pd.DataFrame(logs[:, ::-1], columns=names[::-1]))
    assert h.merges["first"].tolist() == [int(v) for v in r[("gauss", "named", name, "first")]]
    assert h.merges["second"].tolist() == [int(v) for v in r[("gauss", "named", name, "second")]]
    _same_doubles(h.merges["criterion"], r[("gauss", "named", name, "criterion")])


def test_both_packages_explain_the_thread_count_alike():
    if shutil.which("Rscript") is None:
        pytest.skip("no R here")
    rule = ("KELVRA_NUM_THREADS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_")
    base = {k: v for k, v in os.environ.items() if k not in rule}
    python = [sys.executable, "-P", "-c", "import kelvra; kelvra.threads(verbose=True)"]
    r = ["Rscript", "-e", "invisible(kelvra::kelvra_threads(verbose = TRUE))"]
    for env in ({}, {"OMP_NUM_THREADS": "2,1"},
                {"KELVRA_NUM_THREADS": "3", "OMP_NUM_THREADS": "1", "OMP_THREAD_LIMIT": "2"}):
        said = [subprocess.run(cmd, env={**base, **env}, capture_output=True, text=True,
                               check=True).stderr for cmd in (python, r)]
        assert said[0].startswith("kelvra uses ") and said[0] == said[1], env



def _same_tree(h, r, key, kind=()):
    """The tree's heights: R's as.hclust() bit for bit, on the same scale."""
    if h.n_components < 2:
        return
    assert h.tree_scale() == r[kind + ("scale",) + key][0]
    _same_doubles(h.to_linkage()[:, 2], r[kind + ("height",) + key])


def _same_data_rule(fit, X, name, c, r):
    """merged="data": R's merges and values bit for bit, or R's error."""
    error = r.get(("gauss", "dataerror", name, c))
    if error is not None:
        with pytest.raises(ValueError, match="^" + re.escape(" ".join(error)) + "$"):
            kelvra.merge_hierarchy(fit, criterion=c, merged="data", data=X)
        return
    h = kelvra.merge_hierarchy(fit, criterion=c, merged="data", data=X)
    assert h.merges["first"].tolist() == [int(v) for v in r[("gauss", "datafirst", name, c)]]
    assert h.merges["second"].tolist() == [int(v) for v in r[("gauss", "datasecond", name, c)]]
    _same_doubles(h.merges["criterion"], r[("gauss", "datacriterion", name, c)])


def _same_dip_test(fit, X, name, r):
    """rule="dip": R's k, and its p-values to rounding (the discriminant
    coordinate is formed by other linear algebra, of another scale and sign)."""
    from kelvra._dip import merge_pvalues

    h = kelvra.merge_hierarchy(fit, criterion="ridge.ratio", X=X)
    want = [_double(t) for t in r[("gauss", "dip", name, "pvalues")]]
    assert merge_pvalues(h, "dip", 0.05, None) == pytest.approx(want, rel=1e-10, abs=1e-14)
    assert h.suggest_k(rule="dip") == int(r[("gauss", "dip", name, "k")][0])
