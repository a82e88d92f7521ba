// The parser of the script compiler: a recursive-descent parser with one token of look-ahead that reads
// a whole text into a syntax tree, declaring names as it goes. Recursion is bounded by a nesting limit
// and the height of the tree by the same kind of limit, so that no text exhausts the native stack.
#include "rtos/engine/escompiler.h"

// Counts one level of parser recursion.
struct ESParseDepth
{
    // Declared as a local in the parse functions through which nesting recurses. A level equal to
    // ES_MAX_NESTING still passes, the next one is a syntax error.
    explicit ESParseDepth(ESCompiler* c)
        : compiler(c)
    {
        if (++compiler->m_ParseDepth > ES_MAX_NESTING)
            compiler->SyntaxError(QStringLiteral("too deeply nested (limit %1)").arg(ES_MAX_NESTING));
    }
    // Runs on every way out of the guarded function, early returns and exceptions from deeper
    // levels included, so the count stays in step with the native stack.
    ~ESParseDepth() { --compiler->m_ParseDepth; }
    ESCompiler* compiler;
};

namespace {

// Height limit of the syntax tree: long left-associative chains (a + b + c ...) add a level per operand.
constexpr int MAX_TREE_DEPTH = 1000;

// Relies on the compound assignment tokens being numbered without a gap from T_ANDASSIGN to
// T_MODASSIGN; a new one has to be placed between these two.
bool _IsAssignOp(int t) { return t == '=' || (t >= T_ANDASSIGN && t <= T_MODASSIGN); }

// A higher level binds tighter, and -1 ends the operator loop in ParseBinary. The logical
// operators are absent because they have parse functions of their own. T_IN is absent too, so in
// "for (x in o)" the expression stops after x and _ParseFor finds the T_IN.
int _BinaryLevel(int t)
{
    switch (t) {
    case '|': return 0;
    case '^': return 1;
    case '&': return 2;
    case T_EQ:
    case T_NE: return 3;
    case '<':
    case '>':
    case T_LE:
    case T_GE: return 4;
    case T_SHL:
    case T_SHR:
    case T_USHR: return 5;
    case '+':
    case '-': return 6;
    case '*':
    case '/':
    case '%': return 7;
    default: return -1;
    }
}

} // namespace

// Nodes live in m_Nodes while the tree links them by plain pointers, so that container must not
// move its elements when it grows. The line is the one reached when the node is made, which for an
// operator is after its operands.
ESNode* ESCompiler::_Node(int kind, ESNode* c0, ESNode* c1, ESNode* c2, ESNode* c3)
{
    ESNode& n = m_Nodes.emplace_back();
    n.kind = kind;
    n.line = line;
    n.child[0] = c0;
    n.child[1] = c1;
    n.child[2] = c2;
    n.child[3] = c3;
    // The height is one more than that of the highest child. Chains such as a + b + c are built by
    // loops, which ESParseDepth does not count, so the height needs a limit of its own.
    for (ESNode* c : n.child)
        if (c && c->depth + 1 > n.depth)
            n.depth = c->depth + 1;
    if (n.depth > MAX_TREE_DEPTH)
        SyntaxError(QStringLiteral("too deeply nested (limit %1)").arg(MAX_TREE_DEPTH));
    return &n;
}

ESNode* ESCompiler::_Leaf(int kind) { return _Node(kind); }

// Adds a list child and keeps the height right, which a bare push_back would not. Nodes above are
// not updated, so a node has to be complete before it is hung under another one.
void ESCompiler::_Grow(ESNode* node, ESNode* part)
{
    node->list.push_back(part);
    if (part->depth + 1 > node->depth) {
        node->depth = part->depth + 1;
        if (node->depth > MAX_TREE_DEPTH)
            SyntaxError(QStringLiteral("too deeply nested (limit %1)").arg(MAX_TREE_DEPTH));
    }
}

ESCode* ESCompiler::_NewCode()
{
    auto* c = new ESCode;
    m_Codes.push_back(c);
    return c;
}

// Function declarations are gathered apart and put before the statements, so in "f(); function f()
// {}" the function is assigned before the call runs. The closing token is left unread; the end of
// the text also stops the loop, and a caller that expects a brace then reports it missing.
ESNode* ESCompiler::ParseStatementList(int closing)
{
    ESNode* declarations = _Leaf(';');
    ESNode* statements = _Leaf(';');
    for (;;) {
        const int t = PeekToken();
        if (t == closing || t == T_EOF)
            break;
        if (t == T_FUNCTION) {
            NextToken();
            ESNode* fn = ParseFunction(false);
            // A declaration becomes the assignment name = function.
            ESNode* id = _Leaf(T_IDENT);
            id->atom = fn->atom;
            _Grow(declarations, _Node('=', id, fn));
        } else if (ESNode* s = ParseStatement()) {
            _Grow(statements, s);
        }
    }
    return _Node(';', declarations, statements);
}

ESNode* ESCompiler::ParseBlock()
{
    Expect('{');
    ESNode* body = ParseStatementList('}');
    Expect('}');
    return body;
}

// A semicolon may be left out before a closing brace, at the end of the text or where the next
// token starts a new line. PeekToken comes first because newlineBefore describes the token just
// peeked.
void ESCompiler::EndStatement()
{
    const int t = PeekToken();
    if (t == ';') {
        NextToken();
        return;
    }
    if (t == '}' || t == T_EOF || newlineBefore)
        return;
    // The next token is known not to be a semicolon, so this call only serves to raise the error.
    Expect(';');
}

// Returns null for an empty statement, so "while (x);" gives a T_WHILE node with a null body, and
// statement lists leave such entries out.
ESNode* ESCompiler::ParseStatement()
{
    ESParseDepth depth(this);
    const int t = PeekToken();
    switch (t) {
    case ';': NextToken(); return nullptr;
    case '{': return ParseBlock();
    case T_WHILE: {
        NextToken();
        Expect('(');
        ESNode* cond = ParseExpression();
        Expect(')');
        ESNode* body = ParseStatement();
        return _Node(T_WHILE, cond, body);
    }
    case T_FOR: return _ParseFor();
    case T_BREAK:
    case T_CONTINUE: {
        NextToken();
        ESNode* n = _Leaf(t);
        // A label counts only on the same line: in "break" followed by a line starting with x, x
        // begins the next statement.
        if (PeekToken() == T_IDENT && !newlineBefore) {
            NextToken();
            n->atom = tokenAtom;
        }
        EndStatement();
        return n;
    }
    case T_WITH: {
        NextToken();
        Expect('(');
        ESNode* object = ParseExpression();
        Expect(')');
        ESNode* body = ParseStatement();
        return _Node(T_WITH, object, body);
    }
    case T_RETURN: {
        NextToken();
        // functionDepth counts the function bodies being parsed, so 0 means the outermost level of
        // the text.
        if (functionDepth == 0)
            SyntaxError(QStringLiteral("return not in a function"));
        ESNode* n = _Leaf(T_RETURN);
        const int next = PeekToken();
        // The value must start on the line of the return; otherwise the statement ends there and
        // child[0] stays null.
        if (next != ';' && next != '}' && next != T_EOF && !newlineBefore)
            n->child[0] = ParseExpression();
        // The child was attached after the node was made, so the height has to be set by hand.
        n->depth = n->child[0] ? n->child[0]->depth + 1 : 1;
        EndStatement();
        return n;
    }
    case T_VAR: {
        NextToken();
        ESNode* n = ParseVarList();
        EndStatement();
        return n;
    }
    case T_IF: {
        NextToken();
        Expect('(');
        ESNode* cond = ParseExpression();
        Expect(')');
        ESNode* then = ParseStatement();
        ESNode* otherwise = nullptr;
        // The innermost open if asks first, so in "if (a) if (b) x; else y;" the else belongs to
        // if (b).
        if (PeekToken() == T_ELSE) {
            NextToken();
            otherwise = ParseStatement();
        }
        return _Node(T_IF, cond, then, otherwise);
    }
    case T_SWITCH: return _ParseSwitch();
    case T_DO: {
        NextToken();
        ESNode* body = ParseBlock();
        Expect(T_WHILE);
        Expect('(');
        ESNode* cond = ParseExpression();
        Expect(')');
        return _Node(T_DO, body, cond);
    }
    case T_THROW: {
        NextToken();
        ESNode* value = ParseExpression();
        EndStatement();
        return _Node(T_THROW, value);
    }
    case T_TRY: return _ParseTry();
    case T_IDENT:
        // The check comes before the identifier is consumed, so that without a label the
        // expression parser below still finds it.
        if (_LabelFollows()) {
            NextToken();
            // Copied now because parsing the labelled statement overwrites tokenAtom.
            ESAtom* label = tokenAtom;
            ESNode* n = _Node(N_LABEL, ParseStatement());
            n->atom = label;
            return n;
        }
        break;
    default: break;
    }
    ESNode* e = ParseExpression();
    EndStatement();
    return e;
}

// The for token was only peeked by ParseStatement and is consumed here. Both loop forms keep the
// body in child[3]; a for-in loop has its variable in child[0], its object in child[1] and null in
// child[2].
ESNode* ESCompiler::_ParseFor()
{
    NextToken();
    Expect('(');
    ESNode* init = nullptr;
    if (PeekToken() == T_VAR) {
        NextToken();
        init = ParseVarList();
        if (PeekToken() == T_IN) {
            if (init->list.size() > 1)
                SyntaxError(QStringLiteral("too many variables in for-in expression"));
            NextToken();
            ESNode* object = ParseExpression();
            Expect(')');
            ESNode* body = ParseStatement();
            return _Node(N_FORIN, init, object, nullptr, body);
        }
    } else if (PeekToken() != ';') {
        if (PeekToken() == T_IN)
            SyntaxError(QStringLiteral("expected an expression, found in"));
        init = ParseExpression();
        if (PeekToken() == T_IN) {
            NextToken();
            ESNode* object = ParseExpression();
            Expect(')');
            ESNode* body = ParseStatement();
            return _Node(N_FORIN, init, object, nullptr, body);
        }
    }
    Expect(';');
    // Each part of the header may be empty and is then a null child.
    ESNode* cond = PeekToken() == ';' ? nullptr : ParseExpression();
    Expect(';');
    ESNode* update = PeekToken() == ')' ? nullptr : ParseExpression();
    Expect(')');
    ESNode* body = ParseStatement();
    return _Node(T_FOR, init, cond, update, body);
}

// The node holds the discriminant in child[0], the default clause in child[1] and all clauses in
// source order in its list. A clause has its test in child[1], null for default, and its
// statements in child[2].
ESNode* ESCompiler::_ParseSwitch()
{
    NextToken();
    Expect('(');
    ESNode* discriminant = ParseExpression();
    Expect(')');
    Expect('{');
    ESNode* sw = _Node(T_SWITCH, discriminant);
    for (;;) {
        const int t = PeekToken();
        if (t == '}' || t == T_EOF)
            break;
        ESNode* clause;
        if (t == T_CASE) {
            NextToken();
            ESNode* test = ParseExpression();
            Expect(':');
            clause = _Node(T_CASE, nullptr, test);
        } else if (t == T_DEFAULT) {
            NextToken();
            Expect(':');
            // child[1] doubles as the mark that a default clause was already seen. Keeping that
            // clause in the list as well preserves its place among the cases.
            if (sw->child[1])
                SyntaxError(QStringLiteral("default case already defined"));
            clause = _Leaf(T_DEFAULT);
            sw->child[1] = clause; // also listed with the clauses, which own it
        } else {
            SyntaxError(QStringLiteral("expected 'case' or 'default' but found '") + TokenName(t) +
                        QStringLiteral("'"));
        }
        ESNode* body = _Leaf(';');
        for (;;) {
            const int u = PeekToken();
            if (u == T_CASE || u == T_DEFAULT || u == '}' || u == T_EOF)
                break;
            if (ESNode* s = ParseStatement())
                _Grow(body, s);
        }
        clause->child[2] = body;
        // The body was attached by hand, so the height is corrected before _Grow reads it for the
        // switch node.
        clause->depth = std::max(clause->depth, body->depth + 1);
        _Grow(sw, clause);
    }
    Expect('}');
    return sw;
}

// At least one of catch and finally is needed, and the node kind tells which are there. The
// children are block, handler, finalizer and catch variable, null where absent.
ESNode* ESCompiler::_ParseTry()
{
    NextToken();
    ESNode* block = ParseBlock();
    ESNode* handler = nullptr;
    ESNode* finalizer = nullptr;
    ESNode* variable = nullptr;
    if (PeekToken() == T_CATCH) {
        NextToken();
        Expect('(');
        Expect(T_IDENT);
        variable = _Leaf(T_IDENT);
        variable->atom = tokenAtom;
        // The catch variable is declared with the same attributes as a var, before the handler
        // that uses it is parsed.
        Declare(tokenAtom, ES_DONTENUM | ES_DONTDELETE, false);
        Expect(')');
        handler = ParseBlock();
    }
    if (PeekToken() == T_FINALLY) {
        NextToken();
        finalizer = ParseBlock();
    }
    if (!handler && !finalizer)
        SyntaxError(QStringLiteral("'catch' or 'finally' clause expected after 'try'"));
    const int kind = handler && finalizer ? N_TRYCATCHFINALLY : handler ? N_TRYCATCH : N_TRYFINALLY;
    return _Node(kind, block, handler, finalizer, variable);
}

// Each list entry is either a bare identifier or an assignment node: "var a = 1, b" gives one of
// each. What follows the list is left to the caller, a statement end or, in a for header, also
// T_IN.
ESNode* ESCompiler::ParseVarList()
{
    ESNode* list = _Leaf(T_VAR);
    for (;;) {
        Expect(T_IDENT);
        ESNode* id = _Leaf(T_IDENT);
        id->atom = tokenAtom;
        Declare(tokenAtom, ES_DONTENUM | ES_DONTDELETE, false);
        if (PeekToken() == '=') {
            NextToken();
            // Only an assignment expression is read, as a full expression would swallow the comma
            // that separates the variables.
            _Grow(list, _Node('=', id, ParseAssignment()));
        } else {
            _Grow(list, id);
        }
        if (PeekToken() != ',')
            break;
        NextToken();
    }
    return list;
}

ESNode* ESCompiler::ParseOptionalExpression(int terminator)
{
    return PeekToken() == terminator ? nullptr : ParseExpression();
}

// Parses a function with currentFunction and code switched to the new one, and restores the
// enclosing pair from functionStack afterwards. The name is declared before the switch and the
// parameters after it, so this order matters.
ESNode* ESCompiler::ParseFunction(bool expression)
{
    ESParseDepth depth(this);
    functionStack.emplace_back(currentFunction, code);
    ESAtom* name = nullptr;
    if (!expression) {
        Expect(T_IDENT);
        name = tokenAtom;
    } else if (PeekToken() == T_IDENT) {
        NextToken();
        name = tokenAtom;
    }
    if (name)
        Declare(name, 0, true);
    Expect('(');
    ESCode* fcode = _NewCode();
    // Tested before the function is added: with the limit of 65536 the highest index is 65535.
    if (code->functions.size() >= size_t(ES_OPERAND_LIMIT))
        SyntaxError(QStringLiteral("too many functions in one function (limit 65536)"));
    ESNode* fn = _Leaf(T_FUNCTION);
    fn->line = 0;
    fn->code = fcode;
    fn->outerFunction = currentFunction;
    fn->atom = name;
    // The index is the position the function takes in the enclosing code's list, so it must be
    // read before the push_back.
    fn->funcIndex = int(code->functions.size());
    code->functions.push_back(fcode);
    // The entry in the enclosing function's list holds a reference of its own, beside the entry in
    // m_Codes.
    ESCode::Ref(fcode);
    currentFunction = fn;
    code = fcode;
    _ParseParameters(')');
    Expect(')');
    // Raised for the body alone; it is what makes a return statement acceptable.
    ++functionDepth;
    Expect('{');
    ESNode* body = ParseStatementList('}');
    Expect('}');
    --functionDepth;
    fn->child[0] = body;
    fn->depth = body->depth + 1;
    currentFunction = functionStack.back().first;
    code = functionStack.back().second;
    functionStack.pop_back();
    // Added only once the body is complete, so nested functions stand in this list before the one
    // that contains them.
    pendingFunctions.push_back(fn);
    return fn;
}

// The closing token is looked for only at the start and is left unread. After a comma a name must
// follow, so "(a,)" is refused.
void ESCompiler::_ParseParameters(int closing)
{
    if (PeekToken() == closing)
        return;
    for (;;) {
        Expect(T_IDENT);
        Declare(tokenAtom, ES_PARAMETER | ES_DONTDELETE, true); // a later duplicate hides the earlier one
        if (PeekToken() != ',')
            return;
        NextToken();
    }
}

ESNode* ESCompiler::ParseExpression()
{
    ESNode* left = ParseAssignment();
    while (PeekToken() == ',') {
        NextToken();
        left = _Node(',', left, ParseAssignment());
    }
    return left;
}

// Recursing for the right side groups to the right: a = b = c becomes a = (b = c). Bracketed
// subexpressions, arguments and initialisers all pass through here, so the guard bounds their
// nesting too.
ESNode* ESCompiler::ParseAssignment()
{
    ESParseDepth depth(this);
    ESNode* left = ParseConditional();
    const int t = PeekToken();
    if (_IsAssignOp(t)) {
        NextToken();
        // The right side may span several lines and move line on, so the operator's line is kept
        // and put back into the node.
        const int at = line;
        ESNode* n = _Node(t, left, ParseAssignment());
        n->line = at;
        return n;
    }
    return left;
}

// Both branches are assignment expressions, so a ? b : c ? d : e nests to the right as a ? b : (c
// ? d : e).
ESNode* ESCompiler::ParseConditional()
{
    ESNode* cond = ParseLogicalOr();
    if (PeekToken() != '?')
        return cond;
    NextToken();
    ESNode* then = ParseAssignment();
    Expect(':');
    ESNode* otherwise = ParseAssignment();
    return _Node('?', cond, then, otherwise);
}

// Takes whole && chains as operands, so a || b && c becomes a || (b && c).
ESNode* ESCompiler::ParseLogicalOr()
{
    ESNode* left = ParseLogicalAnd();
    while (PeekToken() == T_OROR) {
        NextToken();
        left = _Node(T_OROR, left, ParseLogicalAnd());
    }
    return left;
}

ESNode* ESCompiler::ParseLogicalAnd()
{
    ESNode* left = ParseBinary(0);
    while (PeekToken() == T_ANDAND) {
        NextToken();
        left = _Node(T_ANDAND, left, ParseBinary(0));
    }
    return left;
}

// Precedence climbing. The right operand accepts only tighter operators, level + 1 and up: in a -
// b - c it stops at the second minus, so the loop builds (a - b) - c; in a + b * c it takes b * c
// first.
ESNode* ESCompiler::ParseBinary(int minimumLevel)
{
    ESNode* left = ParseUnary();
    for (;;) {
        const int t = PeekToken();
        const int level = _BinaryLevel(t);
        if (level < 0 || level < minimumLevel)
            return left;
        NextToken();
        left = _Node(t, left, ParseBinary(level + 1));
    }
}

ESNode* ESCompiler::ParseUnary()
{
    const int t = PeekToken();
    switch (t) {
    case T_DELETE:
    case T_VOID:
    case T_TYPEOF:
    case T_INC:
    case T_DEC:
    case '+':
    case '-':
    case '~':
    case '!': {
        // Only this branch recurses into itself, as in "- - x", so only it counts a level.
        ESParseDepth depth(this);
        NextToken();
        ESNode* operand = ParseUnary();
        // Signs get kinds of their own because '-' and '+' already stand for the binary operators;
        // the other tokens serve as the kind unchanged.
        return _Node(t == '-' ? N_NEG : t == '+' ? N_POS : t, operand);
    }
    default: return ParsePostfix();
    }
}

ESNode* ESCompiler::ParsePostfix()
{
    ESNode* e = ParseMemberCall();
    const int t = PeekToken();
    // An operator on a new line is not taken as a postfix: a line "a" followed by "++b" is two
    // statements.
    if ((t == T_INC || t == T_DEC) && !newlineBefore) {
        NextToken();
        return _Node(t == T_INC ? N_POSTINC : N_POSTDEC, e);
    }
    return e;
}

ESNode* ESCompiler::ParseMemberCall()
{
    if (PeekToken() == T_NEW) {
        ESParseDepth depth(this);
        NextToken();
        return _Node(T_NEW, ParseMemberCall());
    }
    ESNode* e = ParsePrimary();
    for (;;) {
        const int t = PeekToken();
        if (t == '(') {
            NextToken();
            // The call node is made before its arguments are read; ParseArguments then adds them
            // through _Grow, which raises the height as needed.
            ESNode* call = _Node(N_CALL, e);
            ParseArguments(call);
            e = call;
        } else if (t == '.') {
            NextToken();
            Expect(T_IDENT);
            ESNode* id = _Leaf(T_IDENT);
            id->atom = tokenAtom;
            e = _Node('.', e, id);
        } else if (t == '[') {
            NextToken();
            ESNode* key = ParseExpression();
            Expect(']');
            // A constant key becomes a named member, so a["x"] gives the same tree as a.x. A
            // numeric constant is looked up in the code object whose table holds it and then
            // turned into its atom.
            if (key->kind == T_STRING || key->kind == T_NUMBER) {
                ESNode* id = _Leaf(T_IDENT);
                id->atom = key->kind == T_STRING
                               ? key->atom
                               : context->ToAtom(ESValue::Number(key->owner->constants[size_t(key->constIndex)]));
                e = _Node('.', e, id);
            } else {
                e = _Node('[', e, key);
            }
        } else {
            return e;
        }
    }
}

void ESCompiler::ParseArguments(ESNode* call)
{
    // the opening parenthesis is read
    if (PeekToken() == ')') {
        NextToken();
        return;
    }
    for (;;) {
        _Grow(call, ParseAssignment());
        // Tested after the argument was added, so with a limit of 65536 the longest accepted list
        // has 65535.
        if (call->list.size() >= size_t(ES_OPERAND_LIMIT))
            SyntaxError(QStringLiteral("too many arguments (limit 65535)"));
        const int t = NextToken();
        if (t == ')')
            return;
        if (t != ',')
            SyntaxError(QStringLiteral("expected ) found ") + TokenName(t));
    }
}

ESNode* ESCompiler::ParsePrimary()
{
    const int t = NextToken();
    switch (t) {
    case '(': {
        // Parentheses leave no node behind: (a) gives the same tree as a.
        ESNode* e = ParseExpression();
        Expect(')');
        return e;
    }
    case '[': return _ParseArrayLiteral();
    case '{': return _ParseObjectLiteral();
    case T_NUMBER: {
        ESNode* n = _Leaf(T_NUMBER);
        // tokenValue is an index into a constant table, not the number itself, and means something
        // only together with the code object recorded as owner.
        n->constIndex = tokenValue;
        n->owner = code;
        return n;
    }
    case T_IDENT:
    case T_STRING: {
        ESNode* n = _Leaf(t);
        n->atom = tokenAtom;
        return n;
    }
    case T_THIS:
    case T_TRUE:
    case T_FALSE:
    case T_NULL: return _Leaf(t);
    case T_FUNCTION: {
        ESNode* fn = ParseFunction(true);
        if (!fn->atom)
            return fn;
        // A named function expression becomes the assignment name = function, using the name
        // ParseFunction declared; the expression's value is still the function.
        ESNode* id = _Leaf(T_IDENT);
        id->atom = fn->atom;
        return _Node('=', id, fn);
    }
    default: SyntaxError(QStringLiteral("expected an expression, found ") + TokenName(t));
    }
}

ESNode* ESCompiler::_ParseArrayLiteral()
{
    ESNode* array = _Leaf(N_ARRAYINIT);
    if (PeekToken() == ']') {
        NextToken();
        return array;
    }
    for (;;) {
        // A comma where an element could start marks a hole: [1,,2] gives the entries 1, N_ELIDED
        // and 2, so later elements keep their index.
        if (PeekToken() == ',') {
            NextToken();
            _Grow(array, _Leaf(N_ELIDED));
        } else {
            _Grow(array, ParseAssignment());
            const int t = NextToken();
            if (t == ']')
                return array;
            if (t != ',')
                SyntaxError(QStringLiteral("']' or ',' expected, found ") + TokenName(t));
        }
        if (PeekToken() == ']') {
            NextToken();
            _Grow(array, _Leaf(N_ELIDED));
            return array;
        }
    }
}

// Each property is a ':' node with its name in atom and its value in child[1]. Identifier, string
// and number keys all end up as atoms.
ESNode* ESCompiler::_ParseObjectLiteral()
{
    ESNode* object = _Leaf(N_OBJECTINIT);
    for (;;) {
        const int t = NextToken();
        if (t == '}')
            return object;
        ESAtom* name;
        if (t == T_NUMBER)
            name = context->ToAtom(ESValue::Number(code->constants[size_t(tokenValue)]));
        else if (t == T_IDENT || t == T_STRING)
            name = tokenAtom;
        else
            SyntaxError(QStringLiteral("number, string, or identifier expected in object initialiser"));
        Expect(':');
        ESNode* property = _Node(':', nullptr, ParseAssignment());
        property->atom = name;
        _Grow(object, property);
        // The brace is only peeked, so the next pass consumes it and returns. That pass also
        // accepts a brace right after a comma, as in {a: 1,}.
        if (PeekToken() == '}')
            continue;
        Expect(',');
    }
}
