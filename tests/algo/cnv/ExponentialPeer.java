// Peer values for the TNcnv sampling tests: Commons Math's exponential deviates and
// java.util.Random's stream, both from seed 42. Usage: java -cp commons-math3.jar
// ExponentialPeer.java N  -> N deviates, then 4 nextDouble and 8 nextBoolean values of
// a fresh generator, one per line.
import java.util.Random;
import org.apache.commons.math3.random.JDKRandomGenerator;
import org.apache.commons.math3.random.RandomDataGenerator;

public class ExponentialPeer {
  public static void main(String[] args) {
    int n = Integer.parseInt(args[0]);
    JDKRandomGenerator jdk = new JDKRandomGenerator();
    jdk.setSeed(42);
    RandomDataGenerator data = new RandomDataGenerator(jdk);
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < n; ++i) out.append(Double.toString(data.nextExponential(1.0))).append('\n');
    Random r = new Random(42);
    for (int i = 0; i < 4; ++i) out.append(Double.toString(r.nextDouble())).append('\n');
    for (int i = 0; i < 8; ++i) out.append(r.nextBoolean() ? "1\n" : "0\n");
    System.out.print(out);
  }
}
