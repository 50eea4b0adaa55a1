package pro.zolvantia.demogame;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Font;
import java.awt.GraphicsEnvironment;
import java.awt.GridLayout;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

// The demo network's stand-in for the game: shows who plays, where, and with how
// much memory, and ends when its window is closed.
public final class DemoGame {
    static final String TITLE = "ZOLVANTIA demo game";

    private DemoGame() {}

    // What the game was started with, from its command line.
    static final class Launch {
        String username = "";
        String server = "";
        String version = "";
        String gameDir = "";
        boolean headless;
    }

    static Launch parse(String[] args) {
        Launch launch = new Launch();
        String host = null;
        String port = null;
        for (int i = 0; i < args.length; ++i) {
            String arg = args[i];
            String value = i + 1 < args.length ? args[i + 1] : null;
            switch (arg) {
                case "--zolvantia-demo-headless":
                    launch.headless = true;
                    continue;
                case "--username":
                    if (value != null) launch.username = value;
                    break;
                case "--version":
                    if (value != null) launch.version = value;
                    break;
                case "--gameDir":
                    if (value != null) launch.gameDir = value;
                    break;
                case "--quickPlayMultiplayer":
                    if (value != null) launch.server = value;
                    break;
                // Versions without quick play are given the server this way.
                case "--server":
                    host = value;
                    break;
                case "--port":
                    port = value;
                    break;
                default:
                    continue;
            }
            ++i;
        }
        if (launch.server.isEmpty() && host != null) {
            launch.server = port != null ? host + ":" + port : host;
        }
        return launch;
    }

    static List<String> lines(Launch launch) {
        long mebibytes = Runtime.getRuntime().maxMemory() / (1024 * 1024);
        List<String> lines = new ArrayList<>();
        lines.add("player: " + (launch.username.isEmpty() ? "-" : launch.username));
        lines.add("server: " + (launch.server.isEmpty() ? "-" : launch.server));
        lines.add("memory: " + mebibytes + " MiB");
        lines.add("version: " + (launch.version.isEmpty() ? "-" : launch.version));
        return lines;
    }

    // The game's log, where the game writes it: logs/latest.log in its game folder,
    // which the launcher's "game logs" link opens. None for a test run.
    private static PrintStream log;

    static void say(String line) {
        System.out.println(line);
        System.out.flush();
        if (log != null) {
            log.println(line);
            log.flush();
        }
    }

    static PrintStream openLog(String gameDir) {
        try {
            Path logs = Path.of(gameDir, "logs");
            Files.createDirectories(logs);
            return new PrintStream(
                    new FileOutputStream(logs.resolve("latest.log").toFile()), true,
                    StandardCharsets.UTF_8);
        } catch (IOException | RuntimeException e) {
            // The game plays without its log.
            return null;
        }
    }

    public static void main(String[] args) throws Exception {
        Launch launch = parse(args);
        if (!launch.headless && !launch.gameDir.isEmpty()) {
            log = openLog(launch.gameDir);
        }
        List<String> lines = lines(launch);
        // The same lines on the output and in the log: the player sees them in the
        // game's log, and a test without a display reads them.
        for (String line : lines) {
            say(line);
        }
        if (launch.headless || GraphicsEnvironment.isHeadless()) {
            say("no window");
            return;
        }
        SwingUtilities.invokeAndWait(() -> show(lines));
    }

    private static void show(List<String> lines) {
        JFrame frame = new JFrame(TITLE);
        frame.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);
        JPanel panel = new JPanel(new GridLayout(lines.size() + 1, 1, 0, 8));
        panel.setBorder(BorderFactory.createEmptyBorder(24, 32, 24, 32));
        panel.setBackground(new Color(0x1d, 0x1b, 0x26));
        JLabel heading = new JLabel(TITLE);
        heading.setFont(new Font(Font.MONOSPACED, Font.BOLD, 20));
        heading.setForeground(new Color(0xf2, 0xc1, 0x4e));
        panel.add(heading);
        for (String line : lines) {
            JLabel label = new JLabel(line);
            label.setFont(new Font(Font.MONOSPACED, Font.PLAIN, 16));
            label.setForeground(Color.WHITE);
            panel.add(label);
        }
        frame.getContentPane().add(panel, BorderLayout.CENTER);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowOpened(WindowEvent e) {
                say("window shown");
            }

            @Override
            public void windowClosed(WindowEvent e) {
                say("window closed");
                // Ends the game even if the toolkit keeps a thread alive.
                System.exit(0);
            }
        });
        frame.pack();
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }
}
