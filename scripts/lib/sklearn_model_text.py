"""Writes a fitted scikit-learn GradientBoostingClassifier as gradient-boosted tree
model text (LightGBM's text model format), the form the germline model files carry.

Only multi-class softmax models fitted with init='zero' translate exactly: their raw
score is the sum over stages of learning_rate * tree output, so each leaf is written as
its value times the learning rate. Splits are "x <= threshold goes left" with no
missing-value handling, as scikit-learn's trees decide.

    from sklearn_model_text import model_text
    open("m.txt", "w").write(model_text(clf, ["f0", "f1", ...]))

With num_class, the model has that many classes (labels 0 to num_class - 1) whatever
the training rows held: a label no row had gets a constant score of -100 (a probability
below 1e-30 beside the scores trees of this kind give), and a classifier fitted to two labels, which scikit-learn
keeps as one log-odds tree per stage, gives each of its two classes half that score,
with opposite signs, which the softmax turns back into the same probability.
"""

# The raw score of a class no training row had: exp(-100) is far below any probability
# the other classes' scores give.
ABSENT_SCORE = -100.0


def _fmt(x):
    return repr(float(x))


def _constant_block(index, value, rows):
    lines = ["Tree=%d" % index, "num_leaves=1", "num_cat=0", "split_feature=", "split_gain=",
             "threshold=", "decision_type=", "left_child=", "right_child=",
             "leaf_value=" + _fmt(value), "leaf_count=%d" % rows, "internal_count=",
             "is_linear=0", "shrinkage=1", "", ""]
    return "\n".join(lines)


def _tree_block(index, tree, rate):
    t = tree.tree_
    left, right = t.children_left, t.children_right
    # Internal nodes numbered in preorder from the root (0), leaves in preorder too.
    inner, leaves = {}, {}
    order = [0]
    while order:
        n = order.pop()
        if left[n] == -1:
            leaves[n] = len(leaves)
            continue
        inner[n] = len(inner)
        order.append(right[n])
        order.append(left[n])

    def child(n):
        return inner[n] if left[n] != -1 else ~leaves[n]

    ids = sorted(inner, key=inner.get)
    leaf_ids = sorted(leaves, key=leaves.get)
    lines = ["Tree=%d" % index, "num_leaves=%d" % len(leaf_ids), "num_cat=0",
             "split_feature=" + " ".join(str(t.feature[n]) for n in ids),
             "split_gain=" + " ".join("0" for _ in ids),
             "threshold=" + " ".join(_fmt(t.threshold[n]) for n in ids),
             "decision_type=" + " ".join("2" for _ in ids),
             "left_child=" + " ".join(str(child(left[n])) for n in ids),
             "right_child=" + " ".join(str(child(right[n])) for n in ids),
             "leaf_value=" + " ".join(_fmt(t.value[n][0][0] * rate) for n in leaf_ids),
             "leaf_count=" + " ".join(str(int(t.n_node_samples[n])) for n in leaf_ids),
             "internal_count=" + " ".join(str(int(t.n_node_samples[n])) for n in ids),
             "is_linear=0", "shrinkage=%s" % _fmt(rate), "", ""]
    return "\n".join(lines)


def model_text(clf, feature_names, num_class=None):
    labels = [int(c) for c in clf.classes_]
    k = num_class if num_class is not None else len(labels)
    if k < 3:
        raise ValueError("a multi-class model is needed (scikit-learn keeps one tree per stage for 2 classes)")
    if labels != sorted(labels) or labels[0] < 0 or labels[-1] >= k:
        raise ValueError("labels %s do not fit %d classes" % (labels, k))
    if clf.init != "zero":
        raise ValueError("the classifier must be fitted with init='zero'")
    nf = clf.n_features_in_
    if len(feature_names) != nf:
        raise ValueError("%d feature names for %d features" % (len(feature_names), nf))
    head = ["tree", "version=v3", "num_class=%d" % k, "num_tree_per_iteration=%d" % k,
            "label_index=0", "max_feature_idx=%d" % (nf - 1),
            "objective=multiclass num_class:%d" % k,
            "feature_names=" + " ".join(feature_names), "", ""]
    blocks = []
    rows = int(clf.estimators_[0, 0].tree_.n_node_samples[0])
    for stage in range(clf.estimators_.shape[0]):
        for c in range(k):
            index = stage * k + c
            if c not in labels:
                blocks.append(_constant_block(index, ABSENT_SCORE if stage == 0 else 0.0, rows))
            elif len(labels) == 2:
                sign = 0.5 if labels.index(c) == 1 else -0.5
                blocks.append(_tree_block(index, clf.estimators_[stage, 0], clf.learning_rate * sign))
            else:
                blocks.append(_tree_block(index, clf.estimators_[stage, labels.index(c)], clf.learning_rate))
    tail = ["end of trees", "", "parameters:", "[boosting: gbdt]", "end of parameters", ""]
    return "\n".join(head) + "".join(blocks) + "\n".join(tail)
