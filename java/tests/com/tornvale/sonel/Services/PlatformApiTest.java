package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayInputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;

/**
 * The shipped classes run on the lowest API level the library supports (21):
 * every class, method and field of the platform that their class files
 * reference must be on the list of platform-api-levels.txt, which gives the
 * API level that added each (from the Android API reference). A member above
 * 21 may be referenced only by the Android adapter, whose classes must test
 * {@code Build.VERSION.SDK_INT} against that level.
 *
 * <p>The class files are read here, constant pool and bytecode, so nothing
 * that reaches the platform is left out: superclasses, interfaces, types in
 * descriptors, catch types, and members reached through a shipped class
 * that inherits them from the platform.
 */
class PlatformApiTest {
    static final int LOWEST_API = 21;
    static final String ADAPTER = "com/tornvale/sonel/Services/AndroidRecorder";
    static final String SDK_INT = "android/os/Build$VERSION.SDK_INT:I";

    @Test
    void shippedClassesReferenceOnlyListedPlatformMembers() throws IOException {
        Map<String, ClassFile> shipped = readShipped(Path.of(System.getProperty("sonel.shipped.classes")));
        assertTrue(shipped.containsKey("com/tornvale/sonel/Services/Transmitter"), "no shipped classes read");
        assertTrue(shipped.containsKey(ADAPTER), "the adapter is not among the shipped classes");
        Map<String, Integer> levels = readLevels(Path.of(System.getProperty("sonel.api.list")));
        for (ClassFile c : shipped.values()) {
            // Java 8's class files (52), which D8 takes for every API level.
            assertTrue(c.major <= 52, c.name + " has class file version " + c.major);
        }

        // Platform name -> the shipped classes that reference it.
        Map<String, Set<String>> used = new TreeMap<>();
        for (ClassFile c : shipped.values()) {
            for (String name : c.platformReferences(shipped)) {
                used.computeIfAbsent(name, k -> new TreeSet<>()).add(c.name);
            }
        }
        List<String> problems = new ArrayList<>();
        for (Map.Entry<String, Set<String>> e : used.entrySet()) {
            Integer level = levels.get(e.getKey());
            if (level == null) {
                problems.add(e.getKey() + " (from " + e.getValue() + ") is not on the list");
                continue;
            }
            if (level <= LOWEST_API) {
                continue;
            }
            for (String from : e.getValue()) {
                if (!from.equals(ADAPTER) && !from.startsWith(ADAPTER + "$")) {
                    problems.add(e.getKey() + " (API " + level + ") is referenced from " + from
                            + "; only the adapter may, behind a check of SDK_INT");
                } else if (shipped.get(ADAPTER).sdkGuards.stream().noneMatch(g -> g >= level)) {
                    problems.add(e.getKey() + " (API " + level + ") is referenced from " + from
                            + ", but the adapter never tests SDK_INT against " + level + " or higher");
                }
            }
        }
        if (!problems.isEmpty()) {
            fail(String.join("\n", problems));
        }
        // The list has no stale entries: each is referenced (a removed use
        // takes its entry with it, so the list stays the one that was checked).
        Set<String> unused = new TreeSet<>(levels.keySet());
        unused.removeAll(used.keySet());
        assertEquals(Set.of(), unused, "entries of the list that no shipped class references");
    }

    /** The checker itself on a class that calls a member it must refuse, and one the adapter may use. */
    @Test
    void theCheckerSeesMembersInBytecode() throws IOException {
        Map<String, ClassFile> shipped = readShipped(Path.of(System.getProperty("sonel.shipped.classes")));
        Set<String> adapter = shipped.get(ADAPTER).platformReferences(shipped);
        assertTrue(adapter.contains("android/media/AudioRecordingConfiguration.isClientSilenced()Z")
                || shipped.get(ADAPTER + "$Api29").platformReferences(shipped)
                        .contains("android/media/AudioRecordingConfiguration.isClientSilenced()Z"));
        assertTrue(shipped.get(ADAPTER).sdkGuards.contains(29), "the guard of API 29: " + shipped.get(ADAPTER).sdkGuards);
        assertTrue(shipped.get(ADAPTER).sdkGuards.contains(24), "the guard of API 24: " + shipped.get(ADAPTER).sdkGuards);
        // This test class itself uses members far above API 21 (Path.of is Java 11).
        ClassFile self = ClassFile.read(Files.readAllBytes(Path.of(System.getProperty("sonel.test.classes"),
                "com/tornvale/sonel/Services/PlatformApiTest.class")));
        Set<String> refs = self.platformReferences(Map.of());
        assertTrue(refs.contains("java/nio/file/Path.of(Ljava/lang/String;[Ljava/lang/String;)Ljava/nio/file/Path;"),
                refs.toString());
        assertTrue(refs.contains("java/util/stream/Stream"), refs.toString());
    }

    static Map<String, ClassFile> readShipped(Path dir) throws IOException {
        Map<String, ClassFile> classes = new HashMap<>();
        try (Stream<Path> files = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) files.filter(f -> f.toString().endsWith(".class"))::iterator) {
                ClassFile c = ClassFile.read(Files.readAllBytes(p));
                classes.put(c.name, c);
            }
        }
        return classes;
    }

    /** The list: "NAME LEVEL", NAME a class, "Class.method(descriptor)" or "Class.field:type". */
    static Map<String, Integer> readLevels(Path list) throws IOException {
        Map<String, Integer> levels = new HashMap<>();
        for (String line : Files.readAllLines(list, StandardCharsets.UTF_8)) {
            String l = line.strip();
            if (l.isEmpty() || l.startsWith("#")) {
                continue;
            }
            String[] f = l.split("\\s+");
            if (f.length < 2 || levels.put(f[0], Integer.parseInt(f[1])) != null) {
                throw new IOException(list + ": bad or repeated entry: " + line);
            }
        }
        return levels;
    }

    /** What one class file says about its references. */
    static final class ClassFile {
        String name;
        String superName;
        int major;
        final List<String> interfaces = new ArrayList<>();
        // Own members: "name(desc)" and "name:desc".
        final Set<String> declared = new TreeSet<>();
        final Set<String> classes = new TreeSet<>();
        // "owner.name(desc)" or "owner.name:desc" of every member reference.
        final Set<String> members = new TreeSet<>();
        // Constants that SDK_INT is compared with.
        final Set<Integer> sdkGuards = new TreeSet<>();

        /** Every platform class and member referenced, members of shipped classes resolved to where they are declared. */
        Set<String> platformReferences(Map<String, ClassFile> shipped) {
            Set<String> out = new TreeSet<>();
            for (String c : classes) {
                if (!shipped.containsKey(c)) {
                    out.add(c);
                }
            }
            for (String m : members) {
                int dot = m.indexOf('.');
                String owner = m.substring(0, dot);
                String member = m.substring(dot + 1);
                // A member reached through a shipped class may be inherited from the platform.
                while (shipped.containsKey(owner) && !shipped.get(owner).declared.contains(member)) {
                    ClassFile c = shipped.get(owner);
                    if (c.superName == null) {
                        break;
                    }
                    owner = c.superName;
                }
                if (!shipped.containsKey(owner)) {
                    out.add(owner + "." + member);
                    out.add(owner);
                }
            }
            return out;
        }

        static ClassFile read(byte[] bytes) throws IOException {
            DataInputStream in = new DataInputStream(new ByteArrayInputStream(bytes));
            if (in.readInt() != 0xCAFEBABE) {
                throw new IOException("not a class file");
            }
            in.readUnsignedShort();
            ClassFile c = new ClassFile();
            c.major = in.readUnsignedShort();
            int count = in.readUnsignedShort();
            Object[] pool = new Object[count];
            int[] tags = new int[count];
            for (int i = 1; i < count; i++) {
                int tag = in.readUnsignedByte();
                tags[i] = tag;
                switch (tag) {
                    case 1 -> pool[i] = in.readUTF();
                    case 3, 4 -> pool[i] = in.readInt();
                    case 5, 6 -> {
                        in.readLong();
                        i++;
                    }
                    case 7, 8, 16, 19, 20 -> pool[i] = new int[] {in.readUnsignedShort()};
                    case 9, 10, 11, 12, 17, 18 -> pool[i] = new int[] {in.readUnsignedShort(), in.readUnsignedShort()};
                    case 15 -> pool[i] = new int[] {in.readUnsignedByte(), in.readUnsignedShort()};
                    default -> throw new IOException("constant pool tag " + tag);
                }
            }
            for (int i = 1; i < count; i++) {
                switch (tags[i]) {
                    case 7 -> c.addType(utf(pool, ((int[]) pool[i])[0]), true);
                    case 9, 10, 11 -> {
                        int[] ref = (int[]) pool[i];
                        String owner = utf(pool, ((int[]) pool[ref[0]])[0]);
                        int[] nat = (int[]) pool[ref[1]];
                        String n = utf(pool, nat[0]);
                        String d = utf(pool, nat[1]);
                        c.addDescriptor(d);
                        if (!owner.startsWith("[")) {
                            c.members.add(owner + "." + n + (tags[i] == 9 ? ":" : "") + d);
                        }
                    }
                    case 16 -> c.addDescriptor(utf(pool, ((int[]) pool[i])[0]));
                    case 17, 18 -> c.classes.add("invokedynamic (java/lang/invoke)");
                    default -> { }
                }
            }
            in.readUnsignedShort();
            c.name = utf(pool, ((int[]) pool[in.readUnsignedShort()])[0]);
            int sup = in.readUnsignedShort();
            c.superName = sup == 0 ? null : utf(pool, ((int[]) pool[sup])[0]);
            int ifaces = in.readUnsignedShort();
            for (int i = 0; i < ifaces; i++) {
                c.interfaces.add(utf(pool, ((int[]) pool[in.readUnsignedShort()])[0]));
            }
            for (int kind = 0; kind < 2; kind++) {
                int n = in.readUnsignedShort();
                for (int i = 0; i < n; i++) {
                    in.readUnsignedShort();
                    String name = utf(pool, in.readUnsignedShort());
                    String desc = utf(pool, in.readUnsignedShort());
                    c.declared.add(name + (kind == 0 ? ":" : "") + desc);
                    c.addDescriptor(desc);
                    int attrs = in.readUnsignedShort();
                    for (int a = 0; a < attrs; a++) {
                        String attr = utf(pool, in.readUnsignedShort());
                        byte[] body = new byte[in.readInt()];
                        in.readFully(body);
                        if (attr.equals("Code")) {
                            c.scanCode(body, pool, tags);
                        }
                    }
                }
            }
            return c;
        }

        /** Finds the comparisons of SDK_INT with a constant: getstatic, bipush/sipush, if_icmp. */
        void scanCode(byte[] attr, Object[] pool, int[] tags) throws IOException {
            DataInputStream in = new DataInputStream(new ByteArrayInputStream(attr));
            in.readUnsignedShort();
            in.readUnsignedShort();
            byte[] code = new byte[in.readInt()];
            in.readFully(code);
            int pc = 0;
            int sdkAt = -2;
            int constant = -1;
            int constantAt = -2;
            while (pc < code.length) {
                int op = code[pc] & 0xff;
                if (op == 0xb2) {
                    int index = ((code[pc + 1] & 0xff) << 8) | (code[pc + 2] & 0xff);
                    int[] ref = (int[]) pool[index];
                    int[] nat = (int[]) pool[ref[1]];
                    String f = utf(pool, ((int[]) pool[ref[0]])[0]) + "." + utf(pool, nat[0]) + ":" + utf(pool, nat[1]);
                    sdkAt = f.equals(SDK_INT) ? pc : -2;
                } else if ((op == 0x10 || op == 0x11) && pc == sdkAt + 3) {
                    constant = op == 0x10 ? code[pc + 1] : (short) (((code[pc + 1] & 0xff) << 8) | (code[pc + 2] & 0xff));
                    constantAt = pc;
                } else if (op >= 0x9f && op <= 0xa4 && constantAt >= 0 && pc == constantAt + (code[constantAt] == 0x10 ? 2 : 3)) {
                    sdkGuards.add(constant);
                }
                pc += length(code, pc);
            }
        }

        /** The length of the instruction at {@code pc}. */
        static int length(byte[] code, int pc) throws IOException {
            int op = code[pc] & 0xff;
            if (op == 0xaa || op == 0xab) {
                int at = (pc + 4) & ~3;  // past the padding
                if (op == 0xaa) {
                    int low = readInt(code, at + 4);
                    int high = readInt(code, at + 8);
                    return at + 12 + 4 * (high - low + 1) - pc;
                }
                return at + 8 + 8 * readInt(code, at + 4) - pc;
            }
            if (op == 0xc4) {
                return (code[pc + 1] & 0xff) == 0x84 ? 6 : 4;
            }
            if (op <= 0x0f || (op >= 0x1a && op <= 0x35) || (op >= 0x3b && op <= 0x83)
                    || (op >= 0x85 && op <= 0x98) || (op >= 0xac && op <= 0xb1)
                    || op == 0xbe || op == 0xbf || op == 0xc2 || op == 0xc3) {
                return 1;
            }
            if (op == 0x10 || op == 0x12 || (op >= 0x15 && op <= 0x19) || (op >= 0x36 && op <= 0x3a)
                    || op == 0xa9 || op == 0xbc) {
                return 2;
            }
            if (op == 0x11 || op == 0x13 || op == 0x14 || op == 0x84 || (op >= 0x99 && op <= 0xa8)
                    || (op >= 0xb2 && op <= 0xb8) || op == 0xbb || op == 0xbd || op == 0xc0 || op == 0xc1
                    || op == 0xc6 || op == 0xc7) {
                return 3;
            }
            if (op == 0xc5) {
                return 4;
            }
            if (op == 0xb9 || op == 0xba || op == 0xc8 || op == 0xc9) {
                return 5;
            }
            throw new IOException("opcode " + op);
        }

        static int readInt(byte[] b, int at) {
            return ((b[at] & 0xff) << 24) | ((b[at + 1] & 0xff) << 16) | ((b[at + 2] & 0xff) << 8) | (b[at + 3] & 0xff);
        }

        static String utf(Object[] pool, int index) {
            return (String) pool[index];
        }

        /** A class name or array type of a CONSTANT_Class entry. */
        void addType(String name, boolean internal) {
            if (name.startsWith("[")) {
                addDescriptor(name);
            } else if (internal) {
                classes.add(name);
            }
        }

        /** Every class named in a field or method descriptor. */
        void addDescriptor(String d) {
            for (int i = 0; i < d.length(); i++) {
                if (d.charAt(i) == 'L') {
                    int end = d.indexOf(';', i);
                    classes.add(d.substring(i + 1, end));
                    i = end;
                }
            }
        }
    }
}
