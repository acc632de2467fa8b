// Prints draws of java.util.Random for the seeds given on the command line, one value
// a line, doubles as the hex of their bits, so that a reimplementation can be compared
// exactly. The shuffle is the upward walk: for k = 1 .. n-1, j = (int)(nextDouble() *
// (k + 1)) % (k + 1), swap k and j.
import java.util.Random;

public class Rand {
  public static void main(String[] args) {
    for (String a : args) {
      long seed = Long.parseLong(a);
      Random r = new Random(seed);
      StringBuilder out = new StringBuilder();
      out.append("seed ").append(seed).append('\n');
      for (int i = 0; i < 20; i++) out.append("next32 ").append(r.nextInt()).append('\n');
      for (int i = 0; i < 20; i++) out.append("double ").append(Long.toHexString(Double.doubleToRawLongBits(r.nextDouble()))).append('\n');
      for (int i = 0; i < 5; i++) out.append("bool ").append(r.nextBoolean()).append('\n');
      for (int i = 0; i < 5; i++) out.append("long ").append(r.nextLong()).append('\n');
      for (int i = 0; i < 21; i++) out.append("gauss ").append(Long.toHexString(Double.doubleToRawLongBits(r.nextGaussian()))).append('\n');
      int[] list = new int[20];
      for (int i = 0; i < list.length; i++) list[i] = i;
      for (int k = 1; k < list.length; k++) {
        int j = (int) (r.nextDouble() * (k + 1)) % (k + 1);
        if (j != k) { int t = list[k]; list[k] = list[j]; list[j] = t; }
      }
      out.append("shuffle");
      for (int v : list) out.append(' ').append(v);
      out.append('\n');
      // Many Gaussians folded into one digest: a single last-bit difference of the
      // logarithm anywhere changes it.
      long digest = 0;
      for (int i = 0; i < 200000; i++) digest = digest * 31 + Double.doubleToRawLongBits(r.nextGaussian());
      out.append("digest ").append(Long.toHexString(digest)).append('\n');
      System.out.print(out);
    }
  }
}
