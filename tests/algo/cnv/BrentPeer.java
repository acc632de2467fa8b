// Commons Math's Brent search on the site log-likelihood of a few count pairs, for
// the comparison in allelic_fraction_test.cpp.
//   java -cp commons-math3.jar BrentPeer.java ALT REF BIAS START ...  (groups of four)
// prints the maximising point of each group, one per line.
import org.apache.commons.math3.analysis.UnivariateFunction;
import org.apache.commons.math3.optim.MaxEval;
import org.apache.commons.math3.optim.nonlinear.scalar.GoalType;
import org.apache.commons.math3.optim.univariate.BrentOptimizer;
import org.apache.commons.math3.optim.univariate.SearchInterval;
import org.apache.commons.math3.optim.univariate.UnivariateObjectiveFunction;

public class BrentPeer {
  static double site(int alt, int ref, double bias, double f) {
    double n = alt + ref;
    double l1 = ref * (Math.log(f) + Math.log(bias)) + alt * Math.log(1 - f) - n * Math.log((1 - f) + f * bias);
    double l2 = ref * (Math.log(1 - f) + Math.log(bias)) + alt * Math.log(f) - n * Math.log((1 - f) * bias + f);
    double hi = Math.max(l1, l2), lo = Math.min(l1, l2);
    return hi + Math.log(1 + Math.exp(lo - hi));
  }

  public static void main(String[] a) {
    BrentOptimizer opt = new BrentOptimizer(0.001, 0.001);
    for (int i = 0; i + 3 < a.length; i += 4) {
      final int alt = Integer.parseInt(a[i]), ref = Integer.parseInt(a[i + 1]);
      final double bias = Double.parseDouble(a[i + 2]), start = Double.parseDouble(a[i + 3]);
      UnivariateFunction f = x -> site(alt, ref, bias, x);
      double p = opt.optimize(new MaxEval(1001), new UnivariateObjectiveFunction(f), GoalType.MAXIMIZE,
                              new SearchInterval(0, 0.5, start)).getPoint();
      System.out.println(p);
    }
  }
}
