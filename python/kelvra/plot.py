"""Plots of a hierarchy with matplotlib (imported only here)."""


def plot_tree(h, ax=None):
    pass


def plot_criterion(h, ax=None):
    pass
