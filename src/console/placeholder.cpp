// Placeholder until the first source file of this folder exists; delete when adding one.
