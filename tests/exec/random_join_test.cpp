// FROM lists that chain comma, INNER, LEFT and RIGHT joins over small tables,
// compared with SQLite.
//
// RandomJoins/AnswersAsSqlite makes random queries over sets of six tables
// t1..t6 (a INTEGER, b INTEGER, c INTEGER) of zero to four rows of small
// values and NULLs, some with an index. A query takes three to six of them in
// shuffled order, joined by commas, JOIN, LEFT JOIN and RIGHT JOIN with ON
// conditions under AND and OR that name the joined table and up to two
// tables written before it in the same comma group, and an optional WHERE.
// In some queries the ON of an INNER or LEFT join names one or two tables of
// earlier comma groups too, where its own group has no RIGHT join.
// One session runs every query; the tables are dropped and created anew for
// each group of queries, so that a fault that carries over from one
// statement to the next can show. Each query runs here, on SQLite and on a
// nested-loop model of the FROM list, and its rows are compared as
// multisets; a query that SQLite refuses is judged on the model's rows.
//
// Our comma binds looser than JOIN: `a, b JOIN c ON x` is a cross join of a
// with (b JOIN c ON x). SQLite joins the comma first, so SQLite's text puts
// each comma group of more than one table in parentheses, but for a group
// whose ON names a table of an earlier group: without a RIGHT join in it
// both readings give the same rows, and SQLite's is written bare.
//
// A query is answered right, refused while it compiles with one of the
// join-order reasons in kRefusals, answered wrong, or fails otherwise (any
// other error, at any time); the last two fail the test. Where SQLite and the
// model disagree, one of the two references is wrong: such a query is
// counted and shown apart and fails nothing. Each failure prints a
// reproduction (the tables as SQL, the query in both forms, both answers and
// an entry to paste into kFixedCases), its rows first cut down one at a time
// while it still fails on a fresh database.
//
// Environment:
//   QLX_JOIN_QUERIES      queries for each storage (default kDefaultQueries,
//                         cut to QLX_MODEL_PERCENT per cent where that is set)
//   QLX_JOIN_SEED         the seed (default kDefaultSeed), printed
//   QLX_JOIN_RIGHT_SHARE  percent of the queries with a RIGHT join (default 80);
//                         the others are the control
//   QLX_JOIN_ACROSS_SHARE percent of the queries whose ONs may name tables of
//                         earlier comma groups (default 50); the figures
//                         count apart those that do
//   QLX_JOIN_GROUP        queries on one set of tables (default 25)
//   QLX_JOIN_ONLY         runs only that query number (as a reproduction names
//                         it, with the same seed and group size) on a fresh
//                         database, and shows it whatever it gives
//   QLX_JOIN_FAILURES     a file the reproductions are appended to
//
// RightJoinAnswers/Case runs the fixed queries of kFixedCases.
#include <gtest/gtest.h>

#ifdef QLX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "model_size.h"
#include "sql_setup.h"

namespace qlx::random_joins {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Cell = std::optional<int>;
using TableRow = std::array<Cell, 3>;

constexpr int kTables = 6;
constexpr int kColumns = 3;
constexpr char kColumnNames[] = "abc";
constexpr long long kDefaultQueries = 8000;
constexpr unsigned long long kDefaultSeed = 20240917;

// The reasons a query of this shape may be refused with while it compiles.
constexpr const char* kRefusals[] = {
    "this table is the target of multiple join conditions",
    "this expression refers to a table or column that is not in scope yet",
    "which is joined only after the table this outer join brings in",
    "which is not in scope of the join: JOIN binds tighter than the comma",
};

// ----- Random choices -------------------------------------------------------------------

// SplitMix64: the same sequence from every compiler and standard library, so a
// seed names the same queries everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // A stream of its own for each (seed, stream, number).
  Random(std::uint64_t seed, std::uint64_t stream, std::uint64_t number)
      : state_(Random(seed ^ (stream << 56) ^ (number * 0xD1B54A32D192ED03ull)).Next()) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(std::size_t n) { return static_cast<int>(Next() % n); }
  bool Percent(int p) { return Below(100) < p; }
  // An index into weights, drawn in proportion to them.
  int Weighted(std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights) total += w;
    int draw = Below(static_cast<std::size_t>(total));
    int index = 0;
    for (int w : weights) {
      if (draw < w) return index;
      draw -= w;
      ++index;
    }
    return index - 1;
  }
  template <class T>
  void Shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[Below(i)]);
  }

 private:
  std::uint64_t state_;
};

// ----- Tables ---------------------------------------------------------------------------

struct TableSet {
  std::array<std::vector<TableRow>, kTables> rows;
  std::array<int, kTables> indexed{-1, -1, -1, -1, -1, -1};  // the column with an index, or -1
};

TableSet MakeTables(Random& random) {
  TableSet set;
  for (int t = 0; t < kTables; ++t) {
    const int count = random.Weighted({10, 30, 30, 15, 15});
    for (int r = 0; r < count; ++r) {
      TableRow row;
      for (Cell& cell : row)
        if (!random.Percent(20)) cell = random.Below(4);
      set.rows[t].push_back(row);
    }
    if (random.Percent(35)) set.indexed[t] = random.Below(kColumns);
  }
  return set;
}

std::string TableName(int table) {
  return "t" + std::to_string(table + 1);
}

std::string CellText(const Cell& cell) {
  return cell ? std::to_string(*cell) : "NULL";
}

// The statements that fill table t of set after it is created: its rows and
// its index.
std::vector<std::string> FillStatements(const TableSet& set, int t) {
  std::vector<std::string> statements;
  if (!set.rows[t].empty()) {
    std::string insert = "INSERT INTO " + TableName(t) + " VALUES ";
    for (std::size_t r = 0; r < set.rows[t].size(); ++r) {
      const TableRow& row = set.rows[t][r];
      insert += (r ? ", (" : "(") + CellText(row[0]) + ", " + CellText(row[1]) + ", " +
                CellText(row[2]) + ")";
    }
    statements.push_back(insert);
  }
  if (set.indexed[t] >= 0) {
    const char column = kColumnNames[set.indexed[t]];
    statements.push_back("CREATE INDEX " + TableName(t) + "_" + column + " ON " + TableName(t) +
                         " (" + column + ")");
  }
  return statements;
}

std::string CreateStatement(int t) {
  return "CREATE TABLE " + TableName(t) + " (a INTEGER, b INTEGER, c INTEGER)";
}

// ----- Expressions ----------------------------------------------------------------------

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Expr {
  enum Kind { Column, Constant, Sum, Equal, NotEqual, Less, IsNull, IsNotNull, And, Or };
  Kind kind = Constant;
  int table = 0;   // Column
  int column = 0;  // Column
  int value = 0;   // Constant
  ExprPtr left, right;
};

ExprPtr MakeColumn(int table, int column) {
  auto e = std::make_shared<Expr>();
  e->kind = Expr::Column;
  e->table = table;
  e->column = column;
  return e;
}

ExprPtr MakeConstant(int value) {
  auto e = std::make_shared<Expr>();
  e->value = value;
  return e;
}

ExprPtr MakeNode(Expr::Kind kind, ExprPtr left, ExprPtr right = nullptr) {
  auto e = std::make_shared<Expr>();
  e->kind = kind;
  e->left = std::move(left);
  e->right = std::move(right);
  return e;
}

std::string ExprText(const Expr& e) {
  switch (e.kind) {
    case Expr::Column:
      return TableName(e.table) + "." + kColumnNames[e.column];
    case Expr::Constant:
      return std::to_string(e.value);
    case Expr::Sum:
      return ExprText(*e.left) + " + " + ExprText(*e.right);
    case Expr::Equal:
      return ExprText(*e.left) + " = " + ExprText(*e.right);
    case Expr::NotEqual:
      return ExprText(*e.left) + " <> " + ExprText(*e.right);
    case Expr::Less:
      return ExprText(*e.left) + " < " + ExprText(*e.right);
    case Expr::IsNull:
      return ExprText(*e.left) + " IS NULL";
    case Expr::IsNotNull:
      return ExprText(*e.left) + " IS NOT NULL";
    case Expr::And:
    case Expr::Or: {
      // An AND under an OR needs no parentheses, but both are written so
      // that a reader does not have to weigh them.
      auto side = [&](const Expr& child) {
        const bool other =
            (child.kind == Expr::And || child.kind == Expr::Or) && child.kind != e.kind;
        return other ? "(" + ExprText(child) + ")" : ExprText(child);
      };
      return side(*e.left) + (e.kind == Expr::And ? " AND " : " OR ") + side(*e.right);
    }
  }
  return "";
}

// A row of the joined tables: table t's columns at t * kColumns; a table
// that is not joined, or extended with NULLs, has NULLs there.
using JoinedRow = std::array<Cell, kTables * kColumns>;
enum class Truth { False, True, Unknown };

Cell Value(const Expr& e, const JoinedRow& row) {
  switch (e.kind) {
    case Expr::Column:
      return row[static_cast<std::size_t>(e.table * kColumns + e.column)];
    case Expr::Constant:
      return e.value;
    case Expr::Sum: {
      const Cell left = Value(*e.left, row), right = Value(*e.right, row);
      if (!left || !right) return std::nullopt;
      return *left + *right;
    }
    default:
      throw std::logic_error("a condition where a value belongs");
  }
}

Truth Test(const Expr& e, const JoinedRow& row) {
  switch (e.kind) {
    case Expr::Equal:
    case Expr::NotEqual:
    case Expr::Less: {
      const Cell left = Value(*e.left, row), right = Value(*e.right, row);
      if (!left || !right) return Truth::Unknown;
      const bool holds = e.kind == Expr::Equal      ? *left == *right
                         : e.kind == Expr::NotEqual ? *left != *right
                                                    : *left < *right;
      return holds ? Truth::True : Truth::False;
    }
    case Expr::IsNull:
      return Value(*e.left, row) ? Truth::False : Truth::True;
    case Expr::IsNotNull:
      return Value(*e.left, row) ? Truth::True : Truth::False;
    case Expr::And: {
      const Truth left = Test(*e.left, row), right = Test(*e.right, row);
      if (left == Truth::False || right == Truth::False) return Truth::False;
      return left == Truth::True && right == Truth::True ? Truth::True : Truth::Unknown;
    }
    case Expr::Or: {
      const Truth left = Test(*e.left, row), right = Test(*e.right, row);
      if (left == Truth::True || right == Truth::True) return Truth::True;
      return left == Truth::False && right == Truth::False ? Truth::False : Truth::Unknown;
    }
    default:
      throw std::logic_error("a value where a condition belongs");
  }
}

// ----- Queries --------------------------------------------------------------------------

struct Link {
  enum Kind { First, Comma, Inner, Left, Right };
  Kind kind = First;
  int table = 0;
  ExprPtr on;  // none for First and Comma
};

struct Query {
  std::vector<Link> links;
  ExprPtr where;
  std::vector<std::pair<int, int>> select;  // table, column

  bool HasRight() const {
    return std::any_of(links.begin(), links.end(),
                       [](const Link& l) { return l.kind == Link::Right; });
  }
  // The comma group of each link: 0 for the first table's, one more at
  // each comma.
  std::vector<int> Groups() const {
    std::vector<int> groups;
    for (const Link& l : links)
      groups.push_back(groups.empty() ? 0 : groups.back() + (l.kind == Link::Comma ? 1 : 0));
    return groups;
  }
  // Whether an ON of comma group group names a table of an earlier group.
  bool NamesEarlierGroup(int group) const;
  bool NamesEarlierGroup() const {
    const std::vector<int> groups = Groups();
    return std::any_of(groups.begin(), groups.end(),
                       [&](int group) { return NamesEarlierGroup(group); });
  }
  std::string Shape() const {
    std::string shape;
    for (const Link& l : links) {
      static constexpr const char* kWords[] = {"", ", ", " JOIN ", " LEFT ", " RIGHT "};
      shape += kWords[l.kind] + TableName(l.table);
    }
    return shape;
  }
};

void CollectTables(const Expr& e, std::vector<int>& tables) {
  if (e.kind == Expr::Column) tables.push_back(e.table);
  if (e.left) CollectTables(*e.left, tables);
  if (e.right) CollectTables(*e.right, tables);
}

bool Query::NamesEarlierGroup(int group) const {
  const std::vector<int> groups = Groups();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (groups[i] != group || !links[i].on) continue;
    std::vector<int> named;
    CollectTables(*links[i].on, named);
    for (int table : named)
      for (std::size_t k = 0; k < links.size(); ++k)
        if (links[k].table == table && groups[k] < group) return true;
  }
  return false;
}

enum class Form { Ours, Sqlite };

std::string QueryText(const Query& q, Form form) {
  std::string text = "SELECT ";
  for (std::size_t i = 0; i < q.select.size(); ++i)
    text += (i ? ", " : "") + TableName(q.select[i].first) + "." + kColumnNames[q.select[i].second];
  text += " FROM ";
  // A group of more than one table is parenthesized for SQLite, but for one
  // whose ON names a table of an earlier group: SQLite's reading, the comma
  // first, gives the same rows there (it has no RIGHT join).
  const std::vector<int> groups = q.Groups();
  std::vector<bool> bare;
  for (int group = 0; group <= groups.back(); ++group)
    bare.push_back(form == Form::Ours || q.NamesEarlierGroup(group));
  for (std::size_t i = 0; i < q.links.size(); ++i) {
    const Link& link = q.links[i];
    const bool opens = link.kind == Link::First || link.kind == Link::Comma;
    const bool parenthesized = !bare[static_cast<std::size_t>(groups[i])];
    if (link.kind == Link::Comma) text += ", ";
    if (opens && parenthesized && i + 1 < q.links.size() && q.links[i + 1].kind != Link::Comma)
      text += "(";
    if (link.kind == Link::Inner) text += " JOIN ";
    if (link.kind == Link::Left) text += " LEFT JOIN ";
    if (link.kind == Link::Right) text += " RIGHT JOIN ";
    text += TableName(link.table);
    if (link.on) text += " ON " + ExprText(*link.on);
    const bool closes = i + 1 == q.links.size() || q.links[i + 1].kind == Link::Comma;
    if (closes && !opens && parenthesized) text += ")";
  }
  if (q.where) text += " WHERE " + ExprText(*q.where);
  return text;
}

// A comparison, IS [NOT] NULL or sum naming primary and maybe another of
// tables. Every draw is a statement of its own, so that no compiler's order
// of evaluating arguments changes what a seed makes.
ExprPtr MakeAtom(Random& random, int primary, const std::vector<int>& tables) {
  auto any = [&] { return tables[random.Below(tables.size())]; };
  int other = any();
  for (int tries = 0; tries < 3 && other == primary && tables.size() > 1; ++tries) other = any();
  // Two columns: another table's, or another column of the same table.
  const int first = random.Below(kColumns);
  const int second =
      other != primary ? random.Below(kColumns) : (first + 1 + random.Below(2)) % kColumns;
  const int third = any();
  const int thirdColumn = random.Below(kColumns);
  const int constant = random.Below(4);
  const bool swapped = random.Percent(50);
  ExprPtr a = MakeColumn(primary, first);
  ExprPtr b = MakeColumn(other, second);
  auto ordered = [&](Expr::Kind kind, ExprPtr x, ExprPtr y) {
    return swapped ? MakeNode(kind, y, x) : MakeNode(kind, x, y);
  };
  switch (random.Weighted({30, 8, 8, 12, 5, 5, 10, 10, 12})) {
    case 0:
      return MakeNode(Expr::Equal, a, b);
    case 1:
      return MakeNode(Expr::NotEqual, a, b);
    case 2:
      return ordered(Expr::Less, a, b);
    case 3:
      return MakeNode(Expr::Equal, a, MakeConstant(constant));
    case 4:
      return MakeNode(Expr::NotEqual, a, MakeConstant(constant));
    case 5:
      return ordered(Expr::Less, a, MakeConstant(constant));
    case 6:
      return MakeNode(Expr::IsNull, a);
    case 7:
      return MakeNode(Expr::IsNotNull, a);
    default:
      return ordered(Expr::Equal, MakeNode(Expr::Sum, a, MakeColumn(other, random.Below(kColumns))),
                     MakeColumn(third, thirdColumn));
  }
}

// count atoms over tables, each table in turn the first one named, joined
// pairwise under AND and OR in a random tree.
ExprPtr MakeCondition(Random& random, const std::vector<int>& tables, int count) {
  std::vector<ExprPtr> terms;
  for (int i = 0; i < count; ++i)
    terms.push_back(MakeAtom(random, tables[static_cast<std::size_t>(i) % tables.size()], tables));
  while (terms.size() > 1) {
    const std::size_t at = static_cast<std::size_t>(random.Below(terms.size() - 1));
    terms[at] = MakeNode(random.Percent(65) ? Expr::And : Expr::Or, terms[at], terms[at + 1]);
    terms.erase(terms.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return terms.front();
}

// across: the ON of an INNER or LEFT join may name tables of earlier comma
// groups too, where its own group has no RIGHT join (ours refuses that: the
// RIGHT join's side is its group alone).
Query MakeQuery(Random& random, bool withRight, bool across) {
  const int count = 3 + random.Below(4);
  std::vector<int> order{0, 1, 2, 3, 4, 5};
  random.Shuffle(order);
  order.resize(static_cast<std::size_t>(count));
  Query q;
  for (int i = 0; i < count; ++i) {
    Link link;
    link.table = order[static_cast<std::size_t>(i)];
    if (i > 0)
      link.kind = static_cast<Link::Kind>(
          Link::Comma + random.Weighted({across ? 24 : 12, 33, 25, withRight ? 30 : 0}));
    q.links.push_back(link);
  }
  if (withRight && !q.HasRight())
    q.links[static_cast<std::size_t>(1 + random.Below(count - 1))].kind = Link::Right;
  // Which groups have a RIGHT join, and whether a later group without one
  // has an INNER or LEFT join whose ON can name an earlier group.
  std::vector<int> groups;
  std::vector<bool> groupHasRight;
  auto noteGroups = [&] {
    groups = q.Groups();
    groupHasRight.assign(static_cast<std::size_t>(groups.back() + 1), false);
    for (std::size_t i = 0; i < q.links.size(); ++i)
      if (q.links[i].kind == Link::Right) groupHasRight[static_cast<std::size_t>(groups[i])] = true;
    for (std::size_t i = 0; i < q.links.size(); ++i)
      if (groups[i] > 0 && !groupHasRight[static_cast<std::size_t>(groups[i])] &&
          (q.links[i].kind == Link::Inner || q.links[i].kind == Link::Left))
        return true;
    return false;
  };
  if (!noteGroups() && across) {
    // A comma at p, and INNER and LEFT joins in its group; a RIGHT join
    // wanted goes before the comma, where there is room.
    const std::size_t p = static_cast<std::size_t>(1 + random.Below(count - 2));
    q.links[p].kind = Link::Comma;
    for (std::size_t i = p + 1; i < q.links.size() && q.links[i].kind != Link::Comma; ++i) {
      const bool left = random.Percent(45);
      if (i == p + 1 || q.links[i].kind == Link::Right)
        q.links[i].kind = left ? Link::Left : Link::Inner;
    }
    if (withRight && !q.HasRight() && p > 1)
      q.links[static_cast<std::size_t>(1 + random.Below(p - 1))].kind = Link::Right;
    noteGroups();
  }
  // The ON names the joined table (nearly always) and up to two tables
  // written before it in its comma group; across, often one or two of the
  // earlier groups' too.
  std::vector<int> chain, before;
  for (std::size_t i = 0; i < q.links.size(); ++i) {
    Link& link = q.links[i];
    if (link.kind == Link::First || link.kind == Link::Comma) {
      before.insert(before.end(), chain.begin(), chain.end());
      chain.clear();
    } else {
      std::vector<int> earlier = chain;
      random.Shuffle(earlier);
      earlier.resize(std::min<std::size_t>(earlier.size(), random.Weighted({10, 60, 30})));
      // An earlier group's tables come first: the first term names its
      // first table, maybe alone (IS NULL, a constant).
      std::vector<int> named;
      if (across && link.kind != Link::Right && !before.empty() &&
          !groupHasRight[static_cast<std::size_t>(groups[i])] && random.Percent(80)) {
        named = before;
        random.Shuffle(named);
        named.resize(std::min<std::size_t>(named.size(), 1 + random.Weighted({70, 30})));
      }
      if ((named.empty() && earlier.empty()) || random.Percent(90)) named.push_back(link.table);
      named.insert(named.end(), earlier.begin(), earlier.end());
      link.on = MakeCondition(random, named, 1 + random.Weighted({45, 40, 15}));
    }
    chain.push_back(link.table);
  }
  if (random.Percent(45)) {
    std::vector<int> named = order;
    random.Shuffle(named);
    named.resize(static_cast<std::size_t>(1 + random.Below(3)));
    q.where = MakeCondition(random, named, 1 + random.Below(2));
  }
  const int columns = 2 + random.Below(2);
  while (q.select.size() < static_cast<std::size_t>(columns)) {
    const std::pair<int, int> pick{order[random.Below(order.size())], random.Below(kColumns)};
    if (std::find(q.select.begin(), q.select.end(), pick) == q.select.end())
      q.select.push_back(pick);
  }
  return q;
}

// ----- The model: nested loops over the FROM list ---------------------------------------

Rows ModelRows(const Query& q, const TableSet& set) {
  auto with = [](JoinedRow row, int t, const TableRow& values) {
    for (int c = 0; c < kColumns; ++c) row[static_cast<std::size_t>(t * kColumns + c)] = values[c];
    return row;
  };
  // The rows of the comma groups so far. Each group is joined anew for each
  // of them, starting from its values, so that an ON may read a table of an
  // earlier group (for a group that names none, the same as a cross join).
  std::vector<JoinedRow> done{JoinedRow{}};
  for (std::size_t first = 0; first < q.links.size();) {
    std::size_t end = first + 1;
    while (end < q.links.size() && q.links[end].kind != Link::Comma) ++end;
    std::vector<JoinedRow> product;
    for (const JoinedRow& outer : done) {
      std::vector<JoinedRow> group;
      for (std::size_t i = first; i < end; ++i) {
        const Link& link = q.links[i];
        const std::vector<TableRow>& rows = set.rows[link.table];
        std::vector<JoinedRow> next;
        // Keeps l joined with r where the ON holds.
        auto match = [&](const JoinedRow& l, const TableRow& r) {
          const JoinedRow joined = with(l, link.table, r);
          const bool holds = Test(*link.on, joined) == Truth::True;
          if (holds) next.push_back(joined);
          return holds;
        };
        switch (link.kind) {
          case Link::First:
          case Link::Comma:
            for (const TableRow& r : rows) next.push_back(with(outer, link.table, r));
            break;
          case Link::Inner:
          case Link::Left:
            for (const JoinedRow& l : group) {
              bool matched = false;
              for (const TableRow& r : rows) matched |= match(l, r);
              if (!matched && link.kind == Link::Left) next.push_back(l);
            }
            break;
          case Link::Right:
            for (const TableRow& r : rows) {
              bool matched = false;
              for (const JoinedRow& l : group) matched |= match(l, r);
              if (!matched) next.push_back(with(outer, link.table, r));
            }
            break;
        }
        group = std::move(next);
      }
      product.insert(product.end(), group.begin(), group.end());
    }
    done = std::move(product);
    first = end;
  }
  Rows result;
  for (const JoinedRow& row : done) {
    if (q.where && Test(*q.where, row) != Truth::True) continue;
    std::vector<std::string> cells;
    for (const auto& [t, c] : q.select)
      cells.push_back(CellText(row[static_cast<std::size_t>(t * kColumns + c)]));
    result.push_back(std::move(cells));
  }
  return result;
}

// ----- The engines ----------------------------------------------------------------------

struct Outcome {
  enum Kind { Answered, Refused, Failed };
  Kind kind = Answered;
  Rows rows;
  std::string message;  // Refused: the reason from kRefusals; Failed: what happened
};

#ifdef QLX_HAVE_SQLITE
// An SQLite database in memory whose cells are NULLs and integers.
class Sqlite {
 public:
  Sqlite() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  Rows Run(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error("SQLite: " + std::string(sqlite3_errmsg(db_)) + " in " + sql);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(statement, sqlite3_finalize);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL
                          ? "NULL"
                          : std::to_string(sqlite3_column_int64(statement, c)));
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
      throw std::runtime_error("SQLite: " + std::string(sqlite3_errmsg(db_)) + " in " + sql);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};
#endif

// Our database and SQLite's, holding the same set of tables.
class Engines {
 public:
  Engines(const std::string& folder, TQLXDatabaseStorage storage)
      : ours_(folder, testing::SqlTestDatabase::Options{true, storage}) {}

  enum class Reload { All, Changed };
  // Drops the tables loaded before, if any, and creates and fills set's; with
  // Changed, only the tables whose rows or index differ from those loaded.
  void Load(const TableSet& set, Reload reload) {
    for (int t = 0; t < kTables; ++t) {
      if (loaded_ && reload == Reload::Changed && set.rows[t] == loaded_->rows[t] &&
          set.indexed[t] == loaded_->indexed[t])
        continue;
      std::vector<std::string> statements = FillStatements(set, t);
      statements.insert(statements.begin(), CreateStatement(t));
      if (loaded_) statements.insert(statements.begin(), "DROP TABLE " + TableName(t));
      for (const std::string& s : statements) {
        ours_.Execute(s);
#ifdef QLX_HAVE_SQLITE
        lite_.Run(s);
#endif
      }
    }
    loaded_ = set;
  }

  Outcome Ours(const std::string& text) {
    std::unique_ptr<testing::SqlStatement> statement;
    try {
      statement = std::make_unique<testing::SqlStatement>(ours_, text);
    } catch (const EQLXException& e) {
      if (e.ErrorCode() == ecCompile)
        for (const char* reason : kRefusals)
          if (e.ErrorMsg().find(reason) != std::string::npos) return {Outcome::Refused, {}, reason};
      return {Outcome::Failed,
              {},
              "while compiling: error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMsg()};
    } catch (const std::exception& e) {
      return {Outcome::Failed, {}, std::string("while compiling: ") + e.what()};
    }
    try {
      statement->Execute();
      return {Outcome::Answered, statement->Rows(), ""};
    } catch (const EQLXException& e) {
      return {Outcome::Failed,
              {},
              "while running: error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMsg()};
    } catch (const std::exception& e) {
      return {Outcome::Failed, {}, std::string("while running: ") + e.what()};
    }
  }

  // SQLite's rows; none where SQLite is not there or refuses the query (as
  // 3.40 refuses some ON of a RIGHT join that names only tables before it,
  // "ON clause references tables to its right"), error then saying why.
  std::optional<Rows> LiteRows([[maybe_unused]] const std::string& text,
                               [[maybe_unused]] std::string& error) {
#ifdef QLX_HAVE_SQLITE
    try {
      return lite_.Run(text);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
#endif
    return std::nullopt;
  }

 private:
  testing::SqlTestDatabase ours_;
#ifdef QLX_HAVE_SQLITE
  Sqlite lite_;
#endif
  std::optional<TableSet> loaded_;
};

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// What one query gave.
struct Result {
  enum Kind { Right, Refused, Wrong, Error, ReferencesDisagree };
  Kind kind = Right;
  Outcome ours;
  Rows expected;          // SQLite's, else the model's
  std::string liteError;  // why SQLite gave none
  Rows model;
};

Result Judge(Engines& engines, const Query& q, const TableSet& set) {
  Result result;
  result.model = Sorted(ModelRows(q, set));
  const std::optional<Rows> lite = engines.LiteRows(QueryText(q, Form::Sqlite), result.liteError);
  result.expected = lite ? Sorted(*lite) : result.model;
  result.ours = engines.Ours(QueryText(q, Form::Ours));
  result.ours.rows = Sorted(result.ours.rows);
  if (result.expected != result.model) {
    result.kind = Result::ReferencesDisagree;
  } else if (result.ours.kind == Outcome::Refused) {
    result.kind = Result::Refused;
  } else if (result.ours.kind == Outcome::Failed) {
    result.kind = Result::Error;
  } else {
    result.kind = result.ours.rows == result.expected ? Result::Right : Result::Wrong;
  }
  return result;
}

// ----- Reproductions --------------------------------------------------------------------

struct Failure {
  long long number = 0;  // the query's number in its run
  Query query;
  TableSet tables;  // the query's tables only
  Result result;
  bool shrunk = false;  // run again on a fresh database and cut down
  bool alone = true;    // it failed again there
};

std::string RowsText(const Rows& rows) {
  if (rows.empty()) return "  (no rows)\n";
  std::string text;
  for (const auto& row : rows) {
    text += " ";
    for (const std::string& cell : row) text += " " + cell;
    text += "\n";
  }
  return text;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string ReproductionText(const Failure& f, const std::string& run) {
  std::string text;
  static constexpr const char* kKinds[] = {"right", "refused", "WRONG ANSWER", "ERROR",
                                           "SQLITE AND THE MODEL DISAGREE"};
  text += "=== " + std::string(kKinds[f.result.kind]) + ": " + run + ", query " +
          std::to_string(f.number) + "\n";
  const bool failed = f.result.kind != Result::Right && f.result.kind != Result::Refused;
  if (failed && !f.shrunk) text += "-- not run again: shown with the tables it ran on\n";
  if (!f.alone)
    text += "-- not reproduced alone on a fresh database: shown with the tables it ran on\n";
  std::string fill;
  for (const Link& link : f.query.links) {
    text += CreateStatement(link.table) + ";\n";
    for (const std::string& s : FillStatements(f.tables, link.table)) {
      text += s + ";\n";
      fill += "\n         " + Quoted(s + "\n");
    }
  }
  text += "-- ours\n" + QueryText(f.query, Form::Ours) + ";\n";
  text += "-- SQLite\n" + QueryText(f.query, Form::Sqlite) + ";\n";
  if (!f.result.liteError.empty())
    text += "-- " + f.result.liteError + ": the model's rows expected\n";
  text += "-- expected rows\n" + RowsText(f.result.expected);
  if (f.result.kind == Result::ReferencesDisagree)
    text += "-- the model's rows\n" + RowsText(f.result.model);
  if (f.result.ours.kind == Outcome::Answered) {
    text += "-- our rows\n" + RowsText(f.result.ours.rows);
  } else {
    text += "-- ours: " + f.result.ours.message + "\n";
  }
  if (f.result.kind == Result::Refused) return text;
  std::string expected;
  for (const auto& row : f.result.expected) {
    std::string cells;
    for (const std::string& cell : row) cells += (cells.empty() ? "" : ", ") + Quoted(cell);
    expected += (expected.empty() ? "{" : ", {") + cells + "}";
  }
  text += "-- as an entry of kFixedCases\n    {" +
          Quoted(run + " query " + std::to_string(f.number)) + "," +
          (fill.empty() ? " \"\"" : fill) + ",\n     " + Quoted(QueryText(f.query, Form::Ours)) +
          ",\n     {" + expected + "}},\n";
  return text;
}

// Does the failure still show with set's rows on a fresh database?
bool StillFails(Engines& engines, const Failure& f, const TableSet& set) {
  engines.Load(set, Engines::Reload::Changed);
  const Result again = Judge(engines, f.query, set);
  if (again.kind != f.result.kind) return false;
  return again.kind != Result::Error || again.ours.message == f.result.ours.message;
}

// Drops rows and indexes one at a time while the failure still shows. A
// failure that does not show alone is kept as it ran.
void Shrink(Engines& engines, Failure& f) {
  f.shrunk = true;
  if (!StillFails(engines, f, f.tables)) {
    f.alone = false;
    return;
  }
  bool smaller = true;
  for (int pass = 0; pass < 3 && smaller; ++pass) {
    smaller = false;
    for (int t = 0; t < kTables; ++t) {
      for (std::size_t r = 0; r < f.tables.rows[t].size();) {
        TableSet fewer = f.tables;
        fewer.rows[t].erase(fewer.rows[t].begin() + static_cast<std::ptrdiff_t>(r));
        if (StillFails(engines, f, fewer)) {
          f.tables = fewer;
          smaller = true;
        } else {
          ++r;
        }
      }
      if (f.tables.indexed[t] >= 0) {
        TableSet fewer = f.tables;
        fewer.indexed[t] = -1;
        if (StillFails(engines, f, fewer)) f.tables = fewer;
      }
    }
  }
  // The answers as the smaller tables give them.
  engines.Load(f.tables, Engines::Reload::Changed);
  f.result = Judge(engines, f.query, f.tables);
}

// ----- The random run -------------------------------------------------------------------

long long EnvNumber(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

std::string StorageName(TQLXDatabaseStorage storage) {
  return storage == TQLXDatabaseStorage::InMemory ? "InMemory" : "Disk";
}

struct Tally {
  // [no ON naming an earlier comma group, one][without RIGHT join, with], by
  // Result::Kind
  std::array<std::array<std::array<long long, 5>, 2>, 2> counts{};
  std::map<std::string, long long> refusals;
  std::map<std::string, long long> errors;
  std::map<std::string, long long> liteErrors;  // judged on the model alone

  long long Failures() const {
    long long n = 0;
    for (const auto& byRight : counts)
      for (const auto& c : byRight) n += c[Result::Wrong] + c[Result::Error];
    return n;
  }
  std::string Text() const {
    std::string text;
    for (int across = 1; across >= 0; --across) {
      for (int right = 1; right >= 0; --right) {
        const auto& c = counts[static_cast<std::size_t>(across)][static_cast<std::size_t>(right)];
        long long total = 0;
        for (long long n : c) total += n;
        if (total == 0) continue;
        text += std::string(across ? "  an ON naming an earlier comma group, " : "  none, ") +
                (right ? "with a RIGHT join: " : "without (control): ") + std::to_string(total) +
                " queries, right " + std::to_string(c[Result::Right]) + ", refused " +
                std::to_string(c[Result::Refused]) + ", wrong " + std::to_string(c[Result::Wrong]) +
                ", other errors " + std::to_string(c[Result::Error]) +
                ", SQLite and the model disagree " + std::to_string(c[Result::ReferencesDisagree]) +
                "\n";
      }
    }
    for (const auto& [reason, n] : refusals)
      text += "  refused " + std::to_string(n) + ": " + reason + "\n";
    for (const auto& [message, n] : errors)
      text += "  error " + std::to_string(n) + ": " + message + "\n";
    for (const auto& [message, n] : liteErrors)
      text += "  judged on the model alone, " + std::to_string(n) + " refused by " + message + "\n";
    return text;
  }
};

class RandomJoins : public ::testing::TestWithParam<TQLXDatabaseStorage> {};

TEST_P(RandomJoins, AnswersAsSqlite) {
  const long long queries =
      EnvNumber("QLX_JOIN_QUERIES", testing::ModelSize(static_cast<int>(kDefaultQueries)));
  const auto seed =
      static_cast<std::uint64_t>(EnvNumber("QLX_JOIN_SEED", static_cast<long long>(kDefaultSeed)));
  const int rightShare = static_cast<int>(EnvNumber("QLX_JOIN_RIGHT_SHARE", 80));
  const int acrossShare = static_cast<int>(EnvNumber("QLX_JOIN_ACROSS_SHARE", 50));
  const long long group = std::max(1LL, EnvNumber("QLX_JOIN_GROUP", 25));
  const long long only = EnvNumber("QLX_JOIN_ONLY", -1);
  const std::string run = "seed " + std::to_string(seed) + ", group " + std::to_string(group) +
                          ", " + StorageName(GetParam());
  std::printf(
      "RandomJoins: %s, %lld queries, %d %% with a RIGHT join, %d %% naming earlier comma "
      "groups where they can\n",
      run.c_str(), only >= 0 ? 1 : queries, rightShare, acrossShare);

  Tally tally;
  std::vector<Failure> failures;
  {
    qlx::testing::TempFolder folder;
    Engines engines(folder.Path(), GetParam());
    long long loaded = -1;
    TableSet set;
    for (long long n = only >= 0 ? only : 0; n < (only >= 0 ? only + 1 : queries); ++n) {
      if (n / group != loaded) {
        loaded = n / group;
        Random random(seed, 0, static_cast<std::uint64_t>(loaded));
        set = MakeTables(random);
        engines.Load(set, Engines::Reload::All);
      }
      Random random(seed, 1, static_cast<std::uint64_t>(n));
      const bool withRight = random.Percent(rightShare);
      // Drawn apart, so that the other queries of a seed stay those it
      // made before these were added.
      const bool across = Random(seed, 2, static_cast<std::uint64_t>(n)).Percent(acrossShare);
      Failure f;
      f.number = n;
      f.query = MakeQuery(random, withRight, across);
      f.result = Judge(engines, f.query, set);
      ++tally.counts[f.query.NamesEarlierGroup() ? 1 : 0][f.query.HasRight() ? 1 : 0]
                    [f.result.kind];
      if (f.result.kind == Result::Refused) ++tally.refusals[f.result.ours.message];
      if (f.result.kind == Result::Error) ++tally.errors[f.result.ours.message];
      if (!f.result.liteError.empty())
        ++tally.liteErrors[f.result.liteError.substr(0, f.result.liteError.find(" in "))];
      for (const Link& link : f.query.links) {
        f.tables.rows[link.table] = set.rows[link.table];
        f.tables.indexed[link.table] = set.indexed[link.table];
      }
      if (f.result.kind == Result::Right || f.result.kind == Result::Refused) {
        // A query run on its own is shown whatever it gave.
        if (only >= 0) std::printf("%s", ReproductionText(f, run).c_str());
        continue;
      }
      failures.push_back(std::move(f));
    }
  }

  // Every failure again on a fresh database, cut down while it still shows.
  std::string reproductions;
  if (!failures.empty()) {
    qlx::testing::TempFolder folder;
    Engines engines(folder.Path(), GetParam());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      if (i < 300) Shrink(engines, failures[i]);
      reproductions += ReproductionText(failures[i], run) + "\n";
    }
  }
  if (const char* path = std::getenv("QLX_JOIN_FAILURES"); path != nullptr && *path != '\0')
    std::ofstream(path, std::ios::app) << reproductions;
  std::printf("%s", reproductions.c_str());
  std::printf("RandomJoins: %s\n%s", run.c_str(), tally.Text().c_str());
  EXPECT_EQ(tally.Failures(), 0) << "queries answered wrong or failed (" << run << "):\n"
                                 << tally.Text();
}

INSTANTIATE_TEST_SUITE_P(Storage, RandomJoins,
                         ::testing::Values(TQLXDatabaseStorage::Disk,
                                           TQLXDatabaseStorage::InMemory),
                         [](const ::testing::TestParamInfo<TQLXDatabaseStorage>& info) {
                           return StorageName(info.param);
                         });

// ----- Fixed cases ----------------------------------------------------------------------

// A query over t1..t6, created empty, and the statements that fill them, one
// a line.
struct FixedCase {
  const char* name;
  const char* fill;
  const char* query;
  Rows expected;
  // Set: the query is refused with error 700 and this in its message.
  const char* refusal = nullptr;
};

const FixedCase kFixedCases[] = {
    // A row that breaks its own inner join's condition (t3.c = t1.a) must
    // not come through the RIGHT join's matches.
    {"inner join condition under a RIGHT join",
     "INSERT INTO t1 VALUES (1, 2, 1), (0, 2, 2)\n"
     "INSERT INTO t2 VALUES (0, NULL, 0)\n"
     "INSERT INTO t3 VALUES (2, NULL, 1)\n"
     "INSERT INTO t4 VALUES (NULL, 1, 2)\n",
     "SELECT t1.a, t3.c FROM t1 JOIN t4 ON t4.c = t1.b AND t1.a IS NOT NULL AND t4.a IS NULL "
     "JOIN t3 ON t3.c = t4.b AND t3.c = t1.a RIGHT JOIN t2 ON t2.a <> t4.c OR t2.c = 2",
     {{"1", "1"}}},
    // Both t5 rows match through the OR; neither may be lost.
    {"a match under OR lost",
     "INSERT INTO t1 VALUES (0, NULL, 1)\n"
     "INSERT INTO t2 VALUES (1, 2, 2)\n"
     "INSERT INTO t3 VALUES (2, 2, 2)\n"
     "INSERT INTO t4 VALUES (1, 2, 0)\n"
     "INSERT INTO t5 VALUES (3, 3, 2), (1, 0, 2)\n",
     "SELECT t1.a, t5.a FROM t2 JOIN t4 ON t4.b = t2.b JOIN t3 ON t3.a <> t4.c AND t3.b = t4.b "
     "JOIN t5 ON t3.c IS NULL OR t5.a <> t2.b RIGHT JOIN t1 ON t1.a = t2.a + t5.a OR t4.b = 2",
     {{"0", "1"}, {"0", "3"}}},
    // The comma's table stands outside the joined group; the t5 row (1,3,2)
    // fails `t5.c IS NULL OR t1.b IS NULL` and must not appear.
    {"a comma before the joined group",
     "INSERT INTO t1 VALUES (NULL, 3, 1)\n"
     "INSERT INTO t2 VALUES (1, 2, 3)\n"
     "INSERT INTO t3 VALUES (1, NULL, 0)\n"
     "INSERT INTO t4 VALUES (2, 2, 3), (NULL, 2, 2)\n"
     "INSERT INTO t5 VALUES (2, 0, NULL), (1, 3, 2)\n",
     "SELECT t4.a, t5.a FROM t2, t1 JOIN t5 ON t1.a IS NULL "
     "JOIN t4 ON t5.c IS NULL OR t1.b IS NULL RIGHT JOIN t3 ON t3.c < t4.b AND t4.c IS NOT NULL",
     {{"2", "2"}, {"NULL", "2"}}},
    // Answered wrongly before, as the random comparison first found them:
    // the smallest of each kind (rows lost, rows added, other values; the
    // kinds of link used). The last RIGHT join's ON of the two refused names
    // a table of an earlier RIGHT join's inner side, which turning that join
    // round puts below a LEFT join.
    {"seed 2, group 25, Disk query 23269",
         "INSERT INTO t3 VALUES (NULL, 2, 0)\n",
     "SELECT t6.c, t3.a FROM t5 RIGHT JOIN t6 ON t6.b <> 1 LEFT JOIN t1 ON t1.a = t5.b AND t5.a = 1 JOIN t2 ON t2.a IS NOT NULL RIGHT JOIN t3 ON t3.b = t6.b",
     {{"NULL", "NULL"}}},
    {"seed 2, group 25, Disk query 2904",
         "INSERT INTO t6 VALUES (0, 2, 0)\n"
         "INSERT INTO t4 VALUES (3, 1, 1)\n",
     "SELECT t1.a, t6.a, t1.c FROM t1 RIGHT JOIN t6 ON t6.a <> t6.c LEFT JOIN t5 ON t5.a IS NULL JOIN t2 ON t2.b = t5.b RIGHT JOIN t4 ON t4.c <> t6.c",
     {{"NULL", "NULL", "NULL"}}},
    {"seed 3, group 25, Disk query 17668",
         "INSERT INTO t1 VALUES (NULL, 0, 0)\n"
         "INSERT INTO t6 VALUES (NULL, NULL, NULL)\n",
     "SELECT t2.c, t4.a, t4.b FROM t2 RIGHT JOIN t3 ON t3.b = t2.b AND t2.a < t3.b LEFT JOIN t4 ON t4.c IS NULL JOIN t5 ON t5.a IS NOT NULL RIGHT JOIN t1 ON t3.a < t1.c, t6",
     {{"NULL", "NULL", "NULL"}}},
    {"seed 1, group 25, Disk query 35395",
         "INSERT INTO t2 VALUES (NULL, 2, 2)\n"
         "INSERT INTO t5 VALUES (3, NULL, 2)\n"
         "INSERT INTO t6 VALUES (0, 0, 1)\n",
     "SELECT t5.a, t2.a, t6.a FROM t2, t3 LEFT JOIN t4 ON t4.b = 3 AND t3.c IS NULL LEFT JOIN t5 ON t5.c IS NOT NULL RIGHT JOIN t6 ON t6.c = 0",
     {{"NULL", "NULL", "0"}}},
    {"seed 2, group 25, Disk query 37833",
         "INSERT INTO t1 VALUES (3, NULL, NULL)\n"
         "INSERT INTO t4 VALUES (1, 0, 0)\n"
         "INSERT INTO t2 VALUES (3, 0, NULL)\n",
     "SELECT t1.a, t4.c FROM t1, t3 LEFT JOIN t6 ON t6.c = t3.c JOIN t5 ON t5.c = 0 LEFT JOIN t4 ON t4.a IS NOT NULL RIGHT JOIN t2 ON t3.a IS NOT NULL",
     {{"3", "NULL"}}},
    {"seed 4, group 5, Disk query 6758",
         "INSERT INTO t5 VALUES (0, 3, 3), (2, 2, 1)\n"
         "INSERT INTO t3 VALUES (0, 3, 1)\n",
     "SELECT t6.c, t6.b FROM t4 RIGHT JOIN t5 ON t5.c = t4.c OR t4.b = 3 LEFT JOIN t6 ON t6.a + t6.b = t6.b AND t6.c = t6.a JOIN t2 ON t2.a < t6.b RIGHT JOIN t3 ON t3.b < 1 OR t5.b <> t3.c",
     {{"NULL", "NULL"}}},
    {"seed 4, group 5, Disk query 27336",
         "INSERT INTO t1 VALUES (1, 1, 3)\n"
         "INSERT INTO t4 VALUES (1, 1, 0)\n"
         "INSERT INTO t2 VALUES (2, 2, 2)\n"
         "INSERT INTO t6 VALUES (3, 3, 2)\n",
     "SELECT t4.a, t3.b, t6.c FROM t1 JOIN t3 ON t3.a = t1.a RIGHT JOIN t4 ON t4.b + t4.c = t4.c RIGHT JOIN t2 ON t2.b = 2 AND t1.c <> t4.c, t6",
     {},
     "which is joined only after the table this outer join brings in"},
    {"seed 5, group 5, Disk query 11169",
         "INSERT INTO t2 VALUES (2, 3, 0)\n"
         "INSERT INTO t4 VALUES (1, 2, 2), (1, NULL, 2)\n"
         "INSERT INTO t1 VALUES (2, 1, 2)\n",
     "SELECT t2.a, t1.a FROM t2 JOIN t5 ON t5.c = t5.a RIGHT JOIN t4 ON t4.a + t5.b = t5.c AND t5.c = t4.a AND t4.c = 3 RIGHT JOIN t1 ON t1.b = t4.a AND t2.a = 2",
     {},
     "which is joined only after the table this outer join brings in"},
    {"seed 5, group 5, Disk query 24867",
         "INSERT INTO t2 VALUES (0, 1, 1)\n"
         "INSERT INTO t5 VALUES (0, NULL, 0)\n"
         "INSERT INTO t6 VALUES (1, NULL, 0), (1, NULL, 3)\n"
         "INSERT INTO t4 VALUES (3, 3, 2)\n",
     "SELECT t4.a, t4.c, t5.b FROM t2 JOIN t5 ON t5.a <> t2.b JOIN t6 ON t2.c = t5.a OR t2.b = t5.a + t2.b RIGHT JOIN t4 ON t4.c IS NOT NULL",
     {{"3", "2", "NULL"}, {"3", "2", "NULL"}}},
    {"seed 2, group 25, Disk query 1787",
         "INSERT INTO t5 VALUES (NULL, 1, 2), (3, 0, 1)\n"
         "INSERT INTO t4 VALUES (1, 0, 3)\n"
         "INSERT INTO t1 VALUES (3, 3, 3)\n"
         "INSERT INTO t2 VALUES (NULL, 2, 0)\n",
     "SELECT t4.a, t2.b FROM t5 JOIN t4 ON t4.b = 0 OR t5.b = t4.b JOIN t1 ON t1.c = t5.a AND t4.c = 3 RIGHT JOIN t2 ON t2.b = 1 OR t4.c IS NOT NULL",
     {{"1", "2"}}},
    // Answered wrongly before, as the comparison found them once ONs named
    // earlier comma groups: an ON names a table that an INNER join after a
    // RIGHT join brings into an earlier group. Both groups become links of
    // the table the RIGHT join keeps whole; where the later group finds no
    // row for that table's first row, its next row must be tried.
    {"seed 1, group 25, InMemory query 3166",
         "INSERT INTO t6 VALUES (3, 0, 2)\n"
         "INSERT INTO t1 VALUES (2, 3, 1)\n"
         "INSERT INTO t2 VALUES (3, 2, 0), (0, 0, 1)\n"
         "INSERT INTO t3 VALUES (2, NULL, 3)\n"
         "INSERT INTO t5 VALUES (1, NULL, 2)\n",
     "SELECT t2.b, t6.b FROM t6 RIGHT JOIN t1 ON t1.a = t6.b OR t6.a = t1.b OR t1.b IS NOT NULL JOIN t2 ON t6.b = t2.a + t6.b, t3 JOIN t5 ON t2.a <> t3.c WHERE t1.c = t1.a OR t1.b IS NOT NULL",
     {{"0", "0"}}},
    {"seed 3, group 25, InMemory query 11952",
         "INSERT INTO t2 VALUES (3, 1, NULL)\n"
         "INSERT INTO t6 VALUES (NULL, 0, 1), (1, NULL, 1)\n"
         "INSERT INTO t4 VALUES (3, 2, 2)\n"
         "INSERT INTO t3 VALUES (0, 3, NULL)\n",
     "SELECT t4.a, t4.c FROM t5 RIGHT JOIN t2 ON t2.b = t5.c AND 3 < t5.b AND t2.b IS NOT NULL JOIN t6 ON t6.a = t6.c OR t6.a IS NULL, t4 JOIN t3 ON t6.a < t4.a",
     {{"3", "2"}}},
    // A LEFT join below an INNER one names a table of an earlier comma
    // group that a RIGHT join extends with NULLs: the INNER join must not
    // hang below that table, whose NULL row its rows do not step under.
    {"seed 6, group 25, InMemory query 8771",
         "INSERT INTO t2 VALUES (2, 0, NULL)\n"
         "INSERT INTO t6 VALUES (NULL, NULL, 0)\n"
         "INSERT INTO t1 VALUES (3, 2, 0)\n"
         "INSERT INTO t3 VALUES (0, 1, NULL), (3, 2, 2)\n",
     "SELECT t6.b, t5.b, t1.a FROM t4 RIGHT JOIN t2 ON t2.c = t2.a RIGHT JOIN t6 ON t6.b IS NULL, t1 JOIN t3 ON t3.a IS NOT NULL AND t3.b = t3.c LEFT JOIN t5 ON t4.b + t3.a = t5.b",
     {{"NULL", "NULL", "3"}}},
};

class RightJoinAnswers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RightJoinAnswers, Case) {
  const FixedCase& c = kFixedCases[GetParam()];
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    SCOPED_TRACE(StorageName(storage));
    qlx::testing::TempFolder folder;
    testing::SqlTestDatabase db(folder.Path(), testing::SqlTestDatabase::Options{true, storage});
    for (int t = 0; t < kTables; ++t) db.Execute(CreateStatement(t));
    const std::string fill = c.fill;
    for (std::size_t from = 0, end; from < fill.size(); from = end + 1) {
      end = fill.find('\n', from);
      if (end == std::string::npos) end = fill.size();
      if (end > from) db.Execute(fill.substr(from, end - from));
    }
    if (c.refusal != nullptr) {
      try {
        testing::SqlStatement statement(db, c.query);
        ADD_FAILURE() << "not refused: " << c.query;
      } catch (const EQLXException& e) {
        EXPECT_EQ(e.ErrorCode(), 700) << e.ErrorMsg();
        EXPECT_NE(e.ErrorMsg().find(c.refusal), std::string::npos) << e.ErrorMsg();
      }
      continue;
    }
    testing::SqlStatement statement(db, c.query);
    statement.Execute();
    EXPECT_EQ(Sorted(statement.Rows()), Sorted(c.expected)) << c.query;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixed, RightJoinAnswers,
                         ::testing::Range<std::size_t>(0, std::size(kFixedCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = kFixedCases[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace qlx::random_joins
