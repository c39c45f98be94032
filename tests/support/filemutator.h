/*
 * Produces fuzz inputs from a seed file using a QRandomGenerator seeded from the constructor's
 * value plus an environment offset, so the same seed and environment give the same outputs.
 * mutate() decides whether to change the input at all and chains one to four mutateOnce() calls,
 * each of which applies one of ten edits. below(), chance() and pick() are the only places numbers
 * are drawn.
 */
#pragma once
// Seeded mutations of a user file for fuzz tests: bytes flipped, cut, spliced, lines doubled or
// dropped, markup characters and deep nesting dropped in. KORVU_FUZZ_CASES sets the number of
// cases (more for a long run), KORVU_FUZZ_SEED adds to every seed.
#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <cstdlib>

class FileMutator
{
public:
    // The sum is taken in unsigned arithmetic and wraps, so a negative offset still gives a seed.
    explicit FileMutator(quint32 seed) : m_rng(seed + quint32(envInt("KORVU_FUZZ_SEED", 0))) {}

    static int envInt(const char *name, int fallback)
    {
        const char *value = std::getenv(name);
        // An unset or empty variable gives the fallback; a non-numeric value gives 0 through atoi.
        return value && *value ? std::atoi(value) : fallback;
    }
    // The result is never below 1, so a zero or negative setting still runs one case.
    static int cases(int fallback) { return qMax(1, envInt("KORVU_FUZZ_CASES", fallback)); }

    // Returns a value uniform in [0, n); a zero or negative n gives 0 without drawing.
    int below(int n) { return n <= 0 ? 0 : int(m_rng.bounded(quint32(n))); }
    // True about once in inN calls; chance(1), and any inN below 1, is always true.
    bool chance(int inN) { return below(inN) == 0; }
    // The list must not be empty.
    template <typename T> const T &pick(const QList<T> &list) { return list.at(below(int(list.size()))); }

    // One to four mutations of the seed file; now and then none.
    QByteArray mutate(const QByteArray &seed, const QList<QByteArray> &others = {})
    {
        QByteArray bytes = seed;
        // One case in eight returns the seed unchanged.
        if (chance(8))
            return bytes;
        for (int n = 1 + below(4); n > 0; --n)
            bytes = mutateOnce(bytes, others);
        return bytes;
    }

private:
    QByteArray mutateOnce(QByteArray bytes, const QList<QByteArray> &others)
    {
        static const QList<QByteArray> tokens = {"&",
                                                 "<",
                                                 ">",
                                                 "\"",
                                                 "'",
                                                 "&amp;",
                                                 "&#0;",
                                                 "<!--",
                                                 "-->",
                                                 "<![CDATA[",
                                                 "]]>",
                                                 "</",
                                                 "/>",
                                                 "=",
                                                 "[",
                                                 "]",
                                                 "\t",
                                                 "\r\n",
                                                 "\n",
                                                 "\r",
                                                 ";",
                                                 "#",
                                                 "\xEF\xBB\xBF",
                                                 "\xC3\xBC",
                                                 "\xFC",
                                                 "\xFF\xFE",
                                                 "\x00",
                                                 "\xE2\x80",
                                                 "<?xml version=\"1.0\"?>",
                                                 "<!DOCTYPE a [<!ENTITY e \"ee\">]>",
                                                 "&e;",
                                                 "\\",
                                                 "%s%n",
                                                 "1e308",
                                                 "-0",
                                                 "nan"};
        const int size = int(bytes.size());
        // Insert positions are drawn in [0, size], so an edit can land right after the last byte.
        switch (below(10)) {
        case 0: // cut
            return bytes.left(below(size + 1));
        case 1: // flip bytes
            for (int i = 1 + below(6); i > 0 && !bytes.isEmpty(); --i)
                bytes[below(int(bytes.size()))] = char(below(256));
            return bytes;
        case 2: // insert a token
            return bytes.insert(below(size + 1), pick(tokens));
        case 3: { // remove a span
            // remove() past the end only trims what is there, and at == size removes nothing.
            const int at = below(size + 1);
            return bytes.remove(at, below(32));
        }
        case 4: { // double a line
            // split() returns at least one piece even for empty input, so at() always gets a valid
            // index.
            const QList<QByteArray> lines = bytes.split('\n');
            const QByteArray line = lines.at(below(int(lines.size())));
            return bytes.insert(below(size + 1), line + '\n');
        }
        case 5: { // swap two lines
            QList<QByteArray> lines = bytes.split('\n');
            // The two indices may be equal, which leaves the lines as they were; join() puts back
            // the newlines that split() removed.
            if (lines.size() > 1)
                lines.swapItemsAt(below(int(lines.size())), below(int(lines.size())));
            return lines.join('\n');
        }
        case 6: { // deep nesting
            // One time in twelve the nesting is 5000 to 24999 deep, otherwise 10 to 209; half the
            // time the tags are closed as well.
            const int depth = chance(12) ? 5000 + below(20000) : 10 + below(200);
            const QByteArray open = QByteArray("<n>").repeated(depth);
            return bytes.insert(below(size + 1),
                                chance(2) ? open + QByteArray("</n>").repeated(depth) : open);
        }
        case 7: { // splice another seed
            if (others.isEmpty())
                return bytes;
            const QByteArray &other = others.at(below(int(others.size())));
            // Keeps a prefix of this input and a suffix of the other: "abc" cut at 1 and "xyz"
            // taken from 2 gives "az".
            return bytes.left(below(size + 1)) + other.mid(below(int(other.size()) + 1));
        }
        case 8: { // random bytes
            QByteArray noise(below(64), Qt::Uninitialized);
            for (char &c : noise)
                c = char(below(256));
            return bytes.insert(below(size + 1), noise);
        }
        default: // a line repeated many times
            // The line index runs up to the newline count, which is the index of the last line.
            // For "a\nb" with index 1 and 3 repeats the result is "a\nbbbb"; 0 repeats leave the
            // input unchanged.
            return bytes + bytes.split('\n').value(below(int(bytes.count('\n')) + 1)).repeated(below(50));
        }
    }

    QRandomGenerator m_rng;
};
