"""Graphs whose "person" vertices hold long texts under "bio", compressed after the load: the
fixture the tests of reads over compressed values share."""
import marrowvine

# Long enough, repeated, to be worth compressing.
SENTENCE = "the quick brown fox jumps over the lazy dog while the cat sleeps in the sun. "
BIO = SENTENCE * 6


def compressed_bio_graph(script):
    """A graph built by `script` (which names the long text `bio`), its "bio" texts of "person"
    vertices then compressed."""
    g = marrowvine.Graph()
    g.execute(script, {"bio": BIO})
    g.define_compression("bio", "person", "bio")
    return g
