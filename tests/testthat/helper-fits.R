# Fitted mixtures of every kind kelvra reads, on half of the Old Faithful
# eruptions; the other half are the new observations. Each fitter skips the
# calling test when its package is missing.
fit_train <- faithful[seq(1, nrow(faithful), by = 2), ]
fit_test <- faithful[seq(2, nrow(faithful), by = 2), ]

fitters <- list(
  mclust = function() {
    skip_if_not_installed("mclust")
    # Mclust() looks up its helpers on the search path
    suppressPackageStartupMessages(library(mclust))
    fit <- mclust::Mclust(fit_train, G = 4, modelNames = "VVV", verbose = FALSE)
    list(fit = fit, newdata = fit_test, predicted = stats::predict(fit, fit_test)$z)
  },
  flexmix = function() {
    skip_if_not_installed("flexmix")
    set.seed(5)
    fit <- flexmix::flexmix(cbind(eruptions, waiting) ~ 1, data = fit_train, k = 3,
                            model = flexmix::FLXMCmvnorm())
    list(fit = fit, newdata = fit_test, predicted = flexmix::posterior(fit, newdata = fit_test))
  },
  normalmixEM = function() {
    skip_if_not_installed("mixtools")
    set.seed(6)
    capture.output(fit <- mixtools::normalmixEM(fit_train$waiting, k = 3, maxit = 200))
    dens <- sapply(1:3, function(j) {
      fit$lambda[[j]] * stats::dnorm(fit_test$waiting, fit$mu[[j]], fit$sigma[[j]])
    })
    list(fit = fit, newdata = fit_test$waiting, predicted = dens / rowSums(dens))
  },
  mvnormalmixEM = function() {
    skip_if_not_installed("mixtools")
    skip_if_not_installed("mvtnorm")
    set.seed(1)
    capture.output(fit <- mixtools::mvnormalmixEM(as.matrix(fit_train), k = 3))
    dens <- sapply(1:3, function(j) {
      fit$lambda[[j]] * mvtnorm::dmvnorm(as.matrix(fit_test), fit$mu[[j]], fit$sigma[[j]])
    })
    list(fit = fit, newdata = fit_test, predicted = dens / rowSums(dens))
  }
)

# Each fit is made once per test run: the fitters' EM loops, not kelvra,
# are what costs. Under valgrind they only run other packages' R code, for
# minutes, so the tests that need a fit skip there.
fit_cache <- new.env()
fitters <- lapply(stats::setNames(nm = names(fitters)), function(name) {
  fitter <- fitters[[name]]
  function() {
    skip_if(under_valgrind(), "fitting mixtures under valgrind exercises no native code of kelvra")
    if (is.null(fit_cache[[name]])) fit_cache[[name]] <- fitter()
    fit_cache[[name]]
  }
})

# The posterior of the clusters of level k summed by hand from a posterior
# of the components.
summed_by_hand <- function(h, p, k) {
  sapply(h$levels[[k]], function(members) rowSums(p[, members, drop = FALSE]))
}

# Evaluates `code` with a posterior_matrix() method for `class` that returns
# x$probs, then puts back whatever method the class had before (none, as a
# rule), so that no test sees another's registration.
with_posterior_method <- function(class, code) {
  table <- get(".__S3MethodsTable__.", envir = asNamespace("kelvra"))
  key <- paste0("posterior_matrix.", class)
  had <- exists(key, envir = table, inherits = FALSE)
  old <- if (had) get(key, envir = table, inherits = FALSE)
  on.exit(if (had) assign(key, old, envir = table) else rm(list = key, envir = table))
  registerS3method("posterior_matrix", class, function(x, ...) x$probs,
                   envir = asNamespace("kelvra"))
  code
}

# faithful and 30 points of uniform noise, fitted by mclust with a noise
# component that starts from about a tenth of the points.
noisy_faithful <- function(G, model) {
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  set.seed(3)
  x <- rbind(as.matrix(faithful), cbind(runif(30, 1, 6), runif(30, 40, 100)))
  noise <- sample(c(TRUE, FALSE), nrow(x), replace = TRUE, prob = c(0.1, 0.9))
  fit <- mclust::Mclust(x, G = G, modelNames = model, verbose = FALSE,
                        initialization = list(noise = noise))
  list(x = x, fit = fit)
}
