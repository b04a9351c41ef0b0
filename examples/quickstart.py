"""The smallest marrowvine program: import the module and say which version it is."""
import marrowvine

print(f"marrowvine {marrowvine.__version__}")
