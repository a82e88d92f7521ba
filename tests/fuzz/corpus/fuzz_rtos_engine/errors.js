var x = ; function f( { [1 2]; {1: 'x', +: 2}; 'unterminated
